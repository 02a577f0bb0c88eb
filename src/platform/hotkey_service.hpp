// The global hot-key service: system-wide key combinations that reach the program while another
// application has the focus. Backends: X11HotkeyService (XGrabKey on the root window),
// PortalHotkeyService (the desktop's GlobalShortcuts portal, on Wayland) and, for unit tests,
// FakeHotkeys.
//
//   auto registered = hotkeys.register_hotkey(*platform::parse_accelerator("Control+Shift+Space"),
//                                             [](platform::KeyEvent event) { ... });
//
// Thread contract: every method is called on the main thread, and handlers are called there.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/expected.hpp"
#include "core/guarded.hpp"
#include "platform/accelerator.hpp"

namespace palvony::platform {

enum class KeyEvent {
  Pressed,
  Released,
};

// Called once when the combination is pressed and once when its key is released again; a key
// held down is one press (the keyboard's auto-repeat is not passed on).
using HotkeyHandler = std::function<void(KeyEvent)>;

// Tells a backend's shared handler its event from a callback of GDK or GDBus, where nothing may
// escape.
inline void tell(const std::shared_ptr<HotkeyHandler>& handler, KeyEvent event) noexcept {
  if (handler && *handler) core::guarded([&] { (*handler)(event); });
}

struct HotkeyRegistration {
  KeyCombination combination;
  HotkeyHandler handler;
  // A stable name ("ptt") and a sentence for the user, for desktops that list an application's
  // shortcuts and keep the user's choices by name. Backends that have no use for them ignore them.
  std::string id;
  std::string description;
};

class HotkeyService {
 public:
  virtual ~HotkeyService() = default;

  // Removes every combination this program registered. English reason on failure.
  virtual core::Expected<void, std::string> unregister_all() = 0;

  // Registers one combination. Fails (English reason) when another application holds it, when it
  // is already registered here, when the keyboard has no such key, or when there is no display.
  virtual core::Expected<void, std::string> register_hotkey(const KeyCombination& combination,
                                                            HotkeyHandler handler) = 0;

  // Registers several combinations as one batch, for backends where the desktop binds an
  // application's shortcuts all at once. By default one by one through register_hotkey, stopping at
  // the first failure (the ones before it stay registered); a backend that binds in one step
  // registers all or, on failure, none.
  virtual core::Expected<void, std::string> register_hotkeys(std::vector<HotkeyRegistration> registrations) {
    for (auto& registration : registrations) {
      auto registered = register_hotkey(registration.combination, std::move(registration.handler));
      if (!registered) return registered;
    }
    return {};
  }
};

}  // namespace palvony::platform
