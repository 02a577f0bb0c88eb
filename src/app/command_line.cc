#include "app/command_line.hpp"

#include <optional>

#include "app/messages.hpp"
#include "platform/action_hotkeys.hpp"
#include "preferences/shortcuts.hpp"

namespace palvony::app {

namespace {

std::optional<DesktopAction> push_to_talk_action(std::string_view value) {
  if (value == "press") return DesktopAction::PushToTalkPress;
  if (value == "release") return DesktopAction::PushToTalkRelease;
  if (value == "toggle") return DesktopAction::PushToTalkToggle;
  return std::nullopt;
}

CommandLine invalid(std::string error) { return {.kind = CommandLine::Kind::Invalid, .error = std::move(error)}; }

std::string quoted(std::string_view argument) { return "« " + std::string(argument) + " »"; }

// One option, and its value when it is written "--ptt VALUE": `next` is the argument after it.
CommandLine parse_option(std::string_view argument, std::optional<std::string_view> next, bool& took_next) {
  took_next = false;
  std::string_view name = argument;
  std::optional<std::string_view> value;
  if (auto equals = argument.find('='); equals != std::string_view::npos) {
    name = argument.substr(0, equals);
    value = argument.substr(equals + 1);
  }
  if (name == "--ptt") {
    if (!value && next) {
      value = next;
      took_next = true;
    }
    if (!value) return invalid(std::string(messages::kPushToTalkValueMissing));
    auto action = push_to_talk_action(*value);
    if (!action) return invalid(std::string(messages::kPushToTalkValueUnknown) + quoted(*value) + ".");
    return {.kind = CommandLine::Kind::Action, .action = *action};
  }
  CommandLine line;
  if (name == "--mute") {
    line = {.kind = CommandLine::Kind::Action, .action = DesktopAction::Mute};
  } else if (name == "--deafen") {
    line = {.kind = CommandLine::Kind::Action, .action = DesktopAction::Deafen};
  } else if (name == "--help" || name == "-h") {
    line = {.kind = CommandLine::Kind::Help};
  } else if (name == "--version") {
    line = {.kind = CommandLine::Kind::Version};
  } else if (name.starts_with("-")) {
    return invalid(std::string(messages::kUnknownOption) + quoted(argument) + ".");
  } else {
    return invalid(std::string(messages::kUnexpectedArgument) + quoted(argument) + ".");
  }
  if (value) return invalid(std::string(messages::kOptionTakesNoValue) + quoted(argument) + ".");
  return line;
}

}  // namespace

std::string_view action_name(DesktopAction action) {
  switch (action) {
    case DesktopAction::PushToTalkPress:
      return "ptt-press";
    case DesktopAction::PushToTalkRelease:
      return "ptt-release";
    case DesktopAction::PushToTalkToggle:
      return "ptt-toggle";
    case DesktopAction::Mute:
      return "mute";
    case DesktopAction::Deafen:
      return "deafen";
  }
  return "ptt-press";
}

bool perform(platform::ActionHotkeys& shortcuts, DesktopAction action) {
  using preferences::ShortcutAction;
  const auto push_to_talk = preferences::action_name(ShortcutAction::PushToTalk);
  switch (action) {
    case DesktopAction::PushToTalkPress:
      return shortcuts.press(push_to_talk);
    case DesktopAction::PushToTalkRelease:
      return shortcuts.release(push_to_talk);
    case DesktopAction::PushToTalkToggle:
      return shortcuts.toggle(push_to_talk);
    case DesktopAction::Mute:
      return shortcuts.tap(preferences::action_name(ShortcutAction::Mute));
    case DesktopAction::Deafen:
      return shortcuts.tap(preferences::action_name(ShortcutAction::Deafen));
  }
  return false;
}

CommandLine parse_command_line(std::span<const std::string_view> arguments) {
  std::optional<CommandLine> chosen;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const auto next = i + 1 < arguments.size() ? std::optional(arguments[i + 1]) : std::nullopt;
    bool took_next = false;
    auto line = parse_option(arguments[i], next, took_next);
    if (line.kind == CommandLine::Kind::Invalid) return line;
    if (took_next) ++i;
    // Two actions in one command would make one key do two things: the user means one.
    if (chosen) return invalid(std::string(messages::kOneOptionOnly));
    chosen = std::move(line);
  }
  return chosen.value_or(CommandLine{});
}

std::string_view usage_text() { return messages::kUsage; }

std::string version_text(const BuildSettings& settings) {
  return std::string(settings.product_name) + " " + std::string(settings.version);
}

}  // namespace palvony::app
