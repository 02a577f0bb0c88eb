// The scripts the shell is asked to run in the main window when a shortcut reaches the page: what
// tests of the shortcuts expect FakeShell to have recorded.
#pragma once

#include <string_view>

namespace palvony::testing {

inline constexpr std::string_view kPttPressed =
    R"(window.dispatchEvent(new CustomEvent('palvony:native-shortcut',{detail:{"action":"ptt","pressed":true}})))";
inline constexpr std::string_view kPttReleased =
    R"(window.dispatchEvent(new CustomEvent('palvony:native-shortcut',{detail:{"action":"ptt","pressed":false}})))";
inline constexpr std::string_view kMutePressed =
    R"(window.dispatchEvent(new CustomEvent('palvony:native-shortcut',{detail:{"action":"mute","pressed":true}})))";
inline constexpr std::string_view kDeafenPressed =
    R"(window.dispatchEvent(new CustomEvent('palvony:native-shortcut',{detail:{"action":"deafen","pressed":true}})))";

}  // namespace palvony::testing
