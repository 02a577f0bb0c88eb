// A notifier for unit tests: records every notification handed to it, or refuses them all while
// `refusal` is set; `click` stands for the user's click on one.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/notifier.hpp"

namespace palvony::testing {

struct ShownNotification {
  std::string title;
  std::string body;
  bool operator==(const ShownNotification&) const = default;
};

class FakeNotifier final : public platform::Notifier {
 public:
  core::Expected<void, std::string> show(const std::string& title, const std::string& body) override {
    std::lock_guard lock(m_mutex);
    ++m_attempts;
    if (refusal) return core::unexpected(*refusal);
    m_shown.push_back({title, body});
    return {};
  }

  void set_click_handler(std::function<void()> handler) override {
    std::lock_guard lock(m_mutex);
    m_click_handler = std::move(handler);
  }
  // What a server does when the user clicks a notification; false when nobody listens.
  bool click() {
    std::function<void()> handler;
    {
      std::lock_guard lock(m_mutex);
      handler = m_click_handler;
    }
    if (!handler) return false;
    handler();
    return true;
  }

  std::vector<ShownNotification> shown() const {
    std::lock_guard lock(m_mutex);
    return m_shown;
  }
  int attempts() const {
    std::lock_guard lock(m_mutex);
    return m_attempts;
  }

  // Set before the call under test; the reason the service gives.
  std::optional<std::string> refusal;

 private:
  mutable std::mutex m_mutex;
  std::vector<ShownNotification> m_shown;
  std::function<void()> m_click_handler;
  int m_attempts = 0;
};

}  // namespace palvony::testing
