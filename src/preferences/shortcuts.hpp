// The three global shortcuts (push-to-talk, mute, deafen): registering those of a record with the
// hot-key service, and passing their key events to the main page as palvony:native-shortcut.
//
//   auto registered = preferences::register_shortcuts(hotkeys, record, preferences::page_shortcuts(shell));
//
// Everything here runs on the main thread: register_shortcuts because the hot-key service does,
// the callbacks because the service calls its handlers there.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/command.hpp"
#include "core/expected.hpp"
#include "platform/hotkey_service.hpp"
#include "platform/shell.hpp"
#include "preferences/preferences.hpp"

namespace palvony::preferences {

enum class ShortcutAction {
  PushToTalk,
  Mute,
  Deafen,
};

// "ptt", "mute", "deafen": the action text of the page event.
std::string_view action_name(ShortcutAction action);

// What the shortcut does, in a sentence for desktops that list an application's shortcuts.
std::string_view shortcut_description(ShortcutAction action);

// Told each key event of a registered shortcut.
using ShortcutCallback = std::function<void(ShortcutAction, platform::KeyEvent)>;

// Takes away every registered shortcut and registers the three of `record` (none when its
// `shortcuts` switch is off). All three texts are parsed first: one that does not parse changes
// nothing. A failing registration leaves none registered.
core::Expected<void, core::CommandError> register_shortcuts(platform::HotkeyService& hotkeys, const Preferences& record,
                                                            const ShortcutCallback& on_shortcut);

// The script that dispatches the event into the page, or none for an event that is not passed on
// (a release of mute or deafen).
std::optional<std::string> shortcut_script(ShortcutAction action, platform::KeyEvent event);

// Evaluates the event's script in the window labelled "main"; dropped when there is none, and a
// failed evaluation is ignored.
void deliver_shortcut(platform::Shell& shell, ShortcutAction action, platform::KeyEvent event);

// The callback that delivers every shortcut to the main page through `shell`.
ShortcutCallback page_shortcuts(platform::Shell& shell);

}  // namespace palvony::preferences
