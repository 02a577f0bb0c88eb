// Accelerator texts of the global hot-key service ("Control+Shift+Space") and the key
// combinations they name. Parsing is pure: whether the keyboard has the key is decided when the
// combination is registered.
//
//   auto combination = platform::parse_accelerator("ctrl+shift+keym");
//   combination->keysym == XK_m, combination->modifiers == (kControlModifier | kShiftModifier)
//
// Grammar: tokens separated by "+", letter case ignored; modifier tokens first, exactly one key
// token last. Keys are the W3C UI Events KeyboardEvent.code names ("KeyA", "Digit1", "Space",
// "ArrowUp", "F13", "Numpad0", "AudioVolumeMute", "BracketLeft", ...) or a short alias: one letter,
// digit or unshifted punctuation character ("m", "1", "-", "["), or a name such as "ESC", "DEL",
// "UP", "NUM0", "NUMADD". Modifiers: Shift; Control, Ctrl; Alt, Option; Super, Command, Cmd (the
// Super key); CommandOrControl, CommandOrCtrl, CmdOrControl, CmdOrCtrl (Control off macOS).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace palvony::platform {

// Modifier bits of a combination. The values are X11's core masks (ShiftMask, ControlMask,
// Mod1Mask, Mod4Mask), so the X11 service grabs with them as they are.
inline constexpr std::uint32_t kShiftModifier = 1u << 0;
inline constexpr std::uint32_t kControlModifier = 1u << 2;
inline constexpr std::uint32_t kAltModifier = 1u << 3;
inline constexpr std::uint32_t kSuperModifier = 1u << 6;

struct KeyCombination {
  std::uint32_t modifiers = 0;
  // The key as an X11 keysym (X11/keysymdef.h, X11/XF86keysym.h); letters are the lower-case
  // keysyms. Another backend maps these values to its own key codes.
  std::uint32_t keysym = 0;

  bool operator==(const KeyCombination&) const = default;
};

// The combination an accelerator text names, or an English reason why it names none.
core::Expected<KeyCombination, std::string> parse_accelerator(std::string_view text);

// A keysym as backends name it in their messages: "0x20".
std::string keysym_text(std::uint32_t keysym);

}  // namespace palvony::platform
