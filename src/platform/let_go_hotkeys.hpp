// A hot-key service in front of another that can let go of every held combination at once: when
// the screen locks or the machine goes to sleep the key's release may never arrive, and a held
// push-to-talk must not stay on. Each handler that saw a press and no release yet is told
// Released exactly once; the backend's own late release of that press is then dropped.
//
//   platform::LetGoHotkeys hotkeys(x11_hotkeys);
//   hotkeys.register_hotkey(combination, handler);
//   hotkeys.let_go();   // the screen locked: every held combination is released
//
// Thread contract: as HotkeyService; let_go() is called on the main thread too.
#pragma once

#include <memory>
#include <vector>

#include "platform/hotkey_service.hpp"

namespace palvony::platform {

class LetGoHotkeys final : public HotkeyService {
 public:
  explicit LetGoHotkeys(HotkeyService& backend);
  LetGoHotkeys(const LetGoHotkeys&) = delete;
  LetGoHotkeys& operator=(const LetGoHotkeys&) = delete;

  // Lets go of the held combinations first: after it their handlers hear nothing more, so a held
  // key would otherwise never be released.
  core::Expected<void, std::string> unregister_all() override;
  core::Expected<void, std::string> register_hotkey(const KeyCombination& combination,
                                                    HotkeyHandler handler) override;
  core::Expected<void, std::string> register_hotkeys(std::vector<HotkeyRegistration> registrations) override;

  // Tells Released to the handler of every combination that is held; nothing when none is.
  void let_go();

 private:
  struct Registration;
  void let_go_of(const std::vector<std::shared_ptr<Registration>>& registrations);

  HotkeyService& m_backend;
  std::vector<std::shared_ptr<Registration>> m_registrations;
};

}  // namespace palvony::platform
