// The program's command line. No option configures the app: --help and --version answer at once,
// and the shortcut options hand one action to the running instance, for desktops whose own key
// bindings run commands.
//
//   auto line = app::parse_command_line({argv + 1, argv + argc});
//   if (line.kind == app::CommandLine::Kind::Action) ... app::action_name(line.action) ...
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "app/build_settings.hpp"

namespace palvony::platform {
class ActionHotkeys;
}

namespace palvony::app {

// What the desktop's bindings can ask of the running instance.
enum class DesktopAction {
  PushToTalkPress,
  PushToTalkRelease,
  PushToTalkToggle,
  Mute,
  Deafen,
};

inline constexpr std::array kDesktopActions = {DesktopAction::PushToTalkPress, DesktopAction::PushToTalkRelease,
                                               DesktopAction::PushToTalkToggle, DesktopAction::Mute,
                                               DesktopAction::Deafen};

// The action's name on the application's bus object ("ptt-press", "ptt-release", "ptt-toggle",
// "mute", "deafen").
std::string_view action_name(DesktopAction action);

// Does the action in the running instance: the shortcut it names hears what its key would give
// (mute and deafen a press and its release). False while the shortcuts are off.
bool perform(platform::ActionHotkeys& shortcuts, DesktopAction action);

struct CommandLine {
  enum class Kind {
    Run,      // no argument: start the app, or bring the running one forward
    Help,
    Version,
    Action,   // hand `action` to the running instance
    Invalid,  // `error` says why, in a sentence for standard error
  };
  Kind kind = Kind::Run;
  DesktopAction action = DesktopAction::PushToTalkPress;
  std::string error;
};

// The arguments after the program's name.
CommandLine parse_command_line(std::span<const std::string_view> arguments);

// The text of --help, several lines, each ended by a newline.
std::string_view usage_text();

// "Palvony 0.1.1": the text of --version.
std::string version_text(const BuildSettings& settings = build_settings());

}  // namespace palvony::app
