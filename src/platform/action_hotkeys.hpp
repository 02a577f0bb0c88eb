// A hot-key service in front of another that also lets the desktop's own key bindings fire the
// registered shortcuts by name: where no portal takes global shortcuts (GNOME 43 to 47 on Wayland,
// wlroots compositors), the user binds keys in the desktop to commands that call these; elsewhere
// they work beside the keys. Without a backend it takes no keys itself and every registration
// succeeds: the keys are the desktop's.
//
//   platform::ActionHotkeys actions(x11_hotkeys);
//   platform::LetGoHotkeys hotkeys(actions);   // a held push-to-talk is let go here as for keys
//   actions.press("ptt");                      // false while no shortcut named "ptt" is registered
//
// Thread contract: as HotkeyService; the actions are called on the main thread too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/hotkey_service.hpp"

namespace palvony::platform {

class ActionHotkeys final : public HotkeyService {
 public:
  explicit ActionHotkeys(HotkeyService& backend);
  // Keys only from the desktop's bindings.
  ActionHotkeys();
  ActionHotkeys(const ActionHotkeys&) = delete;
  ActionHotkeys& operator=(const ActionHotkeys&) = delete;

  core::Expected<void, std::string> unregister_all() override;
  core::Expected<void, std::string> register_hotkey(const KeyCombination& combination,
                                                    HotkeyHandler handler) override;
  // The registrations' ids name them for the actions below.
  core::Expected<void, std::string> register_hotkeys(std::vector<HotkeyRegistration> registrations) override;

  // The shortcut named `id` hears a press, a release, or a press and its release (a key that
  // only acts on its press). Each answers false when no registration has that id.
  bool press(std::string_view id);
  bool release(std::string_view id);
  bool tap(std::string_view id);
  // For bindings that give a press only: a press when the last action left the shortcut up, a
  // release when it left it down.
  bool toggle(std::string_view id);
  // The shortcuts were let go elsewhere (the screen locked): the next toggle is a press.
  void forget_held();

 private:
  struct Named {
    std::string id;
    HotkeyHandler handler;
    bool held = false;
  };
  Named* find(std::string_view id);
  bool tell(std::string_view id, KeyEvent event);

  HotkeyService* m_backend;
  std::vector<Named> m_named;
};

}  // namespace palvony::platform
