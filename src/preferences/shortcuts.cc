#include "preferences/shortcuts.hpp"

#include <array>
#include <vector>

#include <nlohmann/json.hpp>

#include "preferences/messages.hpp"

namespace palvony::preferences {

std::string_view action_name(ShortcutAction action) {
  switch (action) {
    case ShortcutAction::PushToTalk:
      return "ptt";
    case ShortcutAction::Mute:
      return "mute";
    case ShortcutAction::Deafen:
      return "deafen";
  }
  return "ptt";
}

std::string_view shortcut_description(ShortcutAction action) {
  switch (action) {
    case ShortcutAction::PushToTalk:
      return messages::kPushToTalkDescription;
    case ShortcutAction::Mute:
      return messages::kMuteDescription;
    case ShortcutAction::Deafen:
      return messages::kDeafenDescription;
  }
  return messages::kPushToTalkDescription;
}

core::Expected<void, core::CommandError> register_shortcuts(platform::HotkeyService& hotkeys, const Preferences& record,
                                                            const ShortcutCallback& on_shortcut) {
  const std::array<std::pair<ShortcutAction, const std::string*>, 3> texts = {{
      {ShortcutAction::PushToTalk, &record.ptt},
      {ShortcutAction::Mute, &record.mute},
      {ShortcutAction::Deafen, &record.deafen},
  }};
  std::array<platform::KeyCombination, 3> combinations;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto parsed = platform::parse_accelerator(*texts[i].second);
    if (!parsed) return core::command_error(std::string(messages::kUnrecognisedShortcut));
    combinations[i] = *parsed;
  }

  if (!hotkeys.unregister_all()) return core::command_error(std::string(messages::kShortcutsUnavailable));
  if (!record.shortcuts) return {};

  // One batch: a desktop that binds an application's shortcuts at once gets all three together.
  std::vector<platform::HotkeyRegistration> registrations;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto action = texts[i].first;
    registrations.push_back({
        .combination = combinations[i],
        .handler = [on_shortcut, action](platform::KeyEvent event) { on_shortcut(action, event); },
        .id = std::string(action_name(action)),
        .description = std::string(shortcut_description(action)),
    });
  }
  if (!hotkeys.register_hotkeys(std::move(registrations))) {
    (void)hotkeys.unregister_all();
    return core::command_error(std::string(messages::kShortcutTaken));
  }
  return {};
}

std::optional<std::string> shortcut_script(ShortcutAction action, platform::KeyEvent event) {
  if (action != ShortcutAction::PushToTalk && event == platform::KeyEvent::Released) return std::nullopt;
  const nlohmann::ordered_json detail = {
      {"action", action_name(action)},
      {"pressed", event == platform::KeyEvent::Pressed},
  };
  return "window.dispatchEvent(new CustomEvent('palvony:native-shortcut',{detail:" + detail.dump() + "}))";
}

void deliver_shortcut(platform::Shell& shell, ShortcutAction action, platform::KeyEvent event) {
  auto script = shortcut_script(action, event);
  if (!script) return;
  auto main_window = shell.find_window("main");
  if (!main_window) return;
  (void)shell.evaluate_script(*main_window, *script);
}

ShortcutCallback page_shortcuts(platform::Shell& shell) {
  return [&shell](ShortcutAction action, platform::KeyEvent event) { deliver_shortcut(shell, action, event); };
}

}  // namespace palvony::preferences
