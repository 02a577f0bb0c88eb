#include "platform/let_go_hotkeys.hpp"

namespace palvony::platform {

struct LetGoHotkeys::Registration {
  enum class State {
    Up,
    Held,
    // Released by let_go(): the backend's release of the same press is still to come, or lost.
    LetGo,
  };

  HotkeyHandler handler;
  State state = State::Up;

  void on_event(KeyEvent event) {
    if (event == KeyEvent::Pressed) {
      if (state == State::Held) return;
      // After a let-go a press is a new one: the backend's release of the old press was lost.
      state = State::Held;
    } else {
      const bool passed_on = state == State::Held;
      state = State::Up;
      if (!passed_on) return;
    }
    if (handler) handler(event);
  }

  void let_go() {
    if (state != State::Held) return;
    state = State::LetGo;
    if (handler) handler(KeyEvent::Released);
  }
};

LetGoHotkeys::LetGoHotkeys(HotkeyService& backend) : m_backend(backend) {}

core::Expected<void, std::string> LetGoHotkeys::unregister_all() {
  let_go_of(m_registrations);
  auto unregistered = m_backend.unregister_all();
  // When the backend refuses, its registrations stay, and so do they here.
  if (unregistered) m_registrations.clear();
  return unregistered;
}

core::Expected<void, std::string> LetGoHotkeys::register_hotkey(const KeyCombination& combination,
                                                                HotkeyHandler handler) {
  auto registration = std::make_shared<Registration>();
  registration->handler = std::move(handler);
  // The backend may outlive the registration (a release after unregister_all): it holds its own
  // reference, so the handler runs on a live record and is simply not passed on.
  auto registered = m_backend.register_hotkey(
      combination, [registration](KeyEvent event) { registration->on_event(event); });
  if (!registered) return registered;
  m_registrations.push_back(std::move(registration));
  return {};
}

core::Expected<void, std::string> LetGoHotkeys::register_hotkeys(std::vector<HotkeyRegistration> registrations) {
  // Passed on as one batch: a desktop that binds an application's shortcuts at once must see them
  // together, not one session each.
  std::vector<std::shared_ptr<Registration>> records;
  records.reserve(registrations.size());
  for (auto& registration : registrations) {
    auto record = std::make_shared<Registration>();
    record->handler = std::move(registration.handler);
    registration.handler = [record](KeyEvent event) { record->on_event(event); };
    records.push_back(std::move(record));
  }
  auto registered = m_backend.register_hotkeys(std::move(registrations));
  // Kept even when the batch failed part-way: the ones the backend did register can still be held,
  // and the others never hear a press, so letting go of them does nothing.
  m_registrations.insert(m_registrations.end(), records.begin(), records.end());
  return registered;
}

void LetGoHotkeys::let_go() { let_go_of(m_registrations); }

void LetGoHotkeys::let_go_of(const std::vector<std::shared_ptr<Registration>>& registrations) {
  // A handler may change the registrations: the ones to tell are copied first.
  const auto held = registrations;
  for (const auto& registration : held) registration->let_go();
}

}  // namespace palvony::platform
