#include "platform/accelerator.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <array>
#include <cstdio>
#include <optional>
#include <utility>

namespace palvony::platform {

namespace {

struct NamedKey {
  std::string_view name;  // upper case
  std::uint32_t keysym;
};

// Named keys besides the families handled in key_by_name (KeyA, Digit0, F1, Numpad0 and their
// short forms). W3C code names first in each group, then the aliases.
constexpr std::array kNamedKeys = {
    // Writing system keys (US layout, unshifted).
    NamedKey{"BACKQUOTE", XK_grave},
    NamedKey{"BACKSLASH", XK_backslash},
    NamedKey{"BRACKETLEFT", XK_bracketleft},
    NamedKey{"BRACKETRIGHT", XK_bracketright},
    NamedKey{"COMMA", XK_comma},
    NamedKey{"EQUAL", XK_equal},
    NamedKey{"INTLBACKSLASH", XK_less},
    NamedKey{"MINUS", XK_minus},
    NamedKey{"PERIOD", XK_period},
    NamedKey{"QUOTE", XK_apostrophe},
    NamedKey{"SEMICOLON", XK_semicolon},
    NamedKey{"SLASH", XK_slash},
    // Functional keys.
    NamedKey{"BACKSPACE", XK_BackSpace},
    NamedKey{"CAPSLOCK", XK_Caps_Lock},
    NamedKey{"CONTEXTMENU", XK_Menu},
    NamedKey{"ENTER", XK_Return},
    NamedKey{"RETURN", XK_Return},
    NamedKey{"SPACE", XK_space},
    NamedKey{"TAB", XK_Tab},
    // Control pad and arrows.
    NamedKey{"DELETE", XK_Delete},
    NamedKey{"DEL", XK_Delete},
    NamedKey{"END", XK_End},
    NamedKey{"HELP", XK_Help},
    NamedKey{"HOME", XK_Home},
    NamedKey{"INSERT", XK_Insert},
    NamedKey{"INS", XK_Insert},
    NamedKey{"PAGEDOWN", XK_Page_Down},
    NamedKey{"PAGEUP", XK_Page_Up},
    NamedKey{"ARROWDOWN", XK_Down},
    NamedKey{"ARROWLEFT", XK_Left},
    NamedKey{"ARROWRIGHT", XK_Right},
    NamedKey{"ARROWUP", XK_Up},
    NamedKey{"DOWN", XK_Down},
    NamedKey{"LEFT", XK_Left},
    NamedKey{"RIGHT", XK_Right},
    NamedKey{"UP", XK_Up},
    // Numeric keypad (digits are a family).
    NamedKey{"NUMLOCK", XK_Num_Lock},
    NamedKey{"NUMPADADD", XK_KP_Add},
    NamedKey{"NUMPADCOMMA", XK_KP_Separator},
    NamedKey{"NUMPADDECIMAL", XK_KP_Decimal},
    NamedKey{"NUMPADDIVIDE", XK_KP_Divide},
    NamedKey{"NUMPADENTER", XK_KP_Enter},
    NamedKey{"NUMPADEQUAL", XK_KP_Equal},
    NamedKey{"NUMPADMULTIPLY", XK_KP_Multiply},
    NamedKey{"NUMPADSUBTRACT", XK_KP_Subtract},
    NamedKey{"NUMADD", XK_KP_Add},
    NamedKey{"NUMDECIMAL", XK_KP_Decimal},
    NamedKey{"NUMDIVIDE", XK_KP_Divide},
    NamedKey{"NUMENTER", XK_KP_Enter},
    NamedKey{"NUMEQUAL", XK_KP_Equal},
    NamedKey{"NUMMULTIPLY", XK_KP_Multiply},
    NamedKey{"NUMSUBTRACT", XK_KP_Subtract},
    // Function section.
    NamedKey{"ESCAPE", XK_Escape},
    NamedKey{"ESC", XK_Escape},
    NamedKey{"PRINTSCREEN", XK_Print},
    NamedKey{"SCROLLLOCK", XK_Scroll_Lock},
    NamedKey{"PAUSE", XK_Pause},
    // Media and volume keys; the Volume* names are the legacy W3C codes.
    NamedKey{"BROWSERBACK", XF86XK_Back},
    NamedKey{"BROWSERFAVORITES", XF86XK_Favorites},
    NamedKey{"BROWSERFORWARD", XF86XK_Forward},
    NamedKey{"BROWSERHOME", XF86XK_HomePage},
    NamedKey{"BROWSERREFRESH", XF86XK_Refresh},
    NamedKey{"BROWSERSEARCH", XF86XK_Search},
    NamedKey{"BROWSERSTOP", XF86XK_Stop},
    NamedKey{"EJECT", XF86XK_Eject},
    NamedKey{"LAUNCHAPP1", XF86XK_MyComputer},
    NamedKey{"LAUNCHAPP2", XF86XK_Calculator},
    NamedKey{"LAUNCHMAIL", XF86XK_Mail},
    NamedKey{"MEDIAPLAYPAUSE", XF86XK_AudioPlay},
    NamedKey{"MEDIASELECT", XF86XK_AudioMedia},
    NamedKey{"MEDIASTOP", XF86XK_AudioStop},
    NamedKey{"MEDIATRACKNEXT", XF86XK_AudioNext},
    NamedKey{"MEDIATRACKPREVIOUS", XF86XK_AudioPrev},
    NamedKey{"POWER", XF86XK_PowerOff},
    NamedKey{"SLEEP", XF86XK_Sleep},
    NamedKey{"AUDIOVOLUMEDOWN", XF86XK_AudioLowerVolume},
    NamedKey{"AUDIOVOLUMEMUTE", XF86XK_AudioMute},
    NamedKey{"AUDIOVOLUMEUP", XF86XK_AudioRaiseVolume},
    NamedKey{"VOLUMEDOWN", XF86XK_AudioLowerVolume},
    NamedKey{"VOLUMEMUTE", XF86XK_AudioMute},
    NamedKey{"VOLUMEUP", XF86XK_AudioRaiseVolume},
};

// The punctuation characters that stand for their key on a US layout without Shift.
constexpr std::array kPunctuation = {
    NamedKey{"`", XK_grave},     NamedKey{"\\", XK_backslash}, NamedKey{"[", XK_bracketleft},
    NamedKey{"]", XK_bracketright}, NamedKey{",", XK_comma},  NamedKey{"=", XK_equal},
    NamedKey{"-", XK_minus},     NamedKey{".", XK_period},    NamedKey{"'", XK_apostrophe},
    NamedKey{";", XK_semicolon}, NamedKey{"/", XK_slash},
};

std::string upper_case(std::string_view token) {
  std::string out(token);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

std::optional<std::uint32_t> modifier_of(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 12> kModifiers = {{
      {"SHIFT", kShiftModifier},
      {"CONTROL", kControlModifier},
      {"CTRL", kControlModifier},
      {"ALT", kAltModifier},
      {"OPTION", kAltModifier},
      {"SUPER", kSuperModifier},
      {"COMMAND", kSuperModifier},
      {"CMD", kSuperModifier},
      // "Command or Control" is the platform's primary modifier: Command on macOS, Control here.
      {"COMMANDORCONTROL", kControlModifier},
      {"COMMANDORCTRL", kControlModifier},
      {"CMDORCONTROL", kControlModifier},
      {"CMDORCTRL", kControlModifier},
  }};
  for (const auto& [token, mask] : kModifiers) {
    if (token == name) return mask;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> digit_of(std::string_view text) {
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') return static_cast<std::uint32_t>(text[0] - '0');
  return std::nullopt;
}

std::optional<std::uint32_t> key_by_name(std::string_view name) {
  if (name.size() == 1) {
    const char c = name[0];
    if (c >= 'A' && c <= 'Z') return XK_a + static_cast<std::uint32_t>(c - 'A');
    if (c >= '0' && c <= '9') return XK_0 + static_cast<std::uint32_t>(c - '0');
    for (const auto& key : kPunctuation) {
      if (key.name == name) return key.keysym;
    }
    return std::nullopt;
  }
  if (name.size() == 4 && starts_with(name, "KEY") && name[3] >= 'A' && name[3] <= 'Z') {
    return XK_a + static_cast<std::uint32_t>(name[3] - 'A');
  }
  if (starts_with(name, "DIGIT")) {
    if (auto digit = digit_of(name.substr(5))) return XK_0 + *digit;
    return std::nullopt;
  }
  for (std::string_view prefix : {std::string_view("NUMPAD"), std::string_view("NUM")}) {
    if (starts_with(name, prefix)) {
      if (auto digit = digit_of(name.substr(prefix.size()))) return XK_KP_0 + *digit;
    }
  }
  if (name[0] == 'F' && name.size() <= 3 && name[1] >= '0' && name[1] <= '9') {
    // F1 to F24; "F01" is not a key name.
    const auto number = name.substr(1);
    if (number[0] == '0') return std::nullopt;
    unsigned value = 0;
    for (char c : number) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value >= 1 && value <= 24) return XK_F1 + (value - 1);
    return std::nullopt;
  }
  for (const auto& key : kNamedKeys) {
    if (key.name == name) return key.keysym;
  }
  return std::nullopt;
}

}  // namespace

core::Expected<KeyCombination, std::string> parse_accelerator(std::string_view text) {
  KeyCombination combination;
  bool have_key = false;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('+', start);
    const auto token = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (token.empty()) return core::unexpected(std::string("empty token"));
    const auto name = upper_case(token);
    if (auto modifier = modifier_of(name)) {
      if (have_key) return core::unexpected(std::string("modifier after the key"));
      combination.modifiers |= *modifier;
    } else {
      if (have_key) return core::unexpected(std::string("more than one key"));
      auto keysym = key_by_name(name);
      if (!keysym) return core::unexpected("unknown key " + std::string(token));
      combination.keysym = *keysym;
      have_key = true;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (!have_key) return core::unexpected(std::string("no key"));
  return combination;
}

std::string keysym_text(std::uint32_t keysym) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(keysym));
  return text;
}

}  // namespace palvony::platform
