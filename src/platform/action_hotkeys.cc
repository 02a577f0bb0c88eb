#include "platform/action_hotkeys.hpp"

namespace palvony::platform {

ActionHotkeys::ActionHotkeys(HotkeyService& backend) : m_backend(&backend) {}

ActionHotkeys::ActionHotkeys() : m_backend(nullptr) {}

core::Expected<void, std::string> ActionHotkeys::unregister_all() {
  if (m_backend != nullptr) {
    auto unregistered = m_backend->unregister_all();
    // When the backend refuses, its keys stay registered, and so do their names here.
    if (!unregistered) return unregistered;
  }
  m_named.clear();
  return {};
}

core::Expected<void, std::string> ActionHotkeys::register_hotkey(const KeyCombination& combination,
                                                                 HotkeyHandler handler) {
  if (m_backend == nullptr) return {};
  return m_backend->register_hotkey(combination, std::move(handler));
}

core::Expected<void, std::string> ActionHotkeys::register_hotkeys(std::vector<HotkeyRegistration> registrations) {
  std::vector<Named> named;
  for (const auto& registration : registrations) {
    if (!registration.id.empty()) named.push_back({registration.id, registration.handler});
  }
  if (m_backend != nullptr) {
    auto registered = m_backend->register_hotkeys(std::move(registrations));
    // A batch the desktop refused leaves its keys unbound: the actions do not stand in for them.
    if (!registered) return registered;
  }
  for (auto& entry : named) m_named.push_back(std::move(entry));
  return {};
}

bool ActionHotkeys::press(std::string_view id) { return tell(id, KeyEvent::Pressed); }

bool ActionHotkeys::release(std::string_view id) { return tell(id, KeyEvent::Released); }

bool ActionHotkeys::tap(std::string_view id) { return tell(id, KeyEvent::Pressed) && tell(id, KeyEvent::Released); }

bool ActionHotkeys::toggle(std::string_view id) {
  const Named* named = find(id);
  if (named == nullptr) return false;
  return tell(id, named->held ? KeyEvent::Released : KeyEvent::Pressed);
}

void ActionHotkeys::forget_held() {
  for (auto& named : m_named) named.held = false;
}

ActionHotkeys::Named* ActionHotkeys::find(std::string_view id) {
  for (auto& named : m_named) {
    if (named.id == id) return &named;
  }
  return nullptr;
}

bool ActionHotkeys::tell(std::string_view id, KeyEvent event) {
  Named* named = find(id);
  if (named == nullptr) return false;
  named->held = event == KeyEvent::Pressed;
  // The handler may register anew, which would move the record: it is called from a copy.
  const HotkeyHandler handler = named->handler;
  if (handler) handler(event);
  return true;
}

}  // namespace palvony::platform
