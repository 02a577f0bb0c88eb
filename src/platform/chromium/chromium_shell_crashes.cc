// A window whose page crashed (its renderer killed, out of memory): the page is loaded again,
// once; one that crashes again soon after gets its window's load-failed page instead of a loop
// of reloads. A crashed pop-up closes.
#include "platform/chromium/chromium_shell_private.hpp"
#include "platform/load_failure_reasons.hpp"

namespace palvony::platform::chromium {

namespace {

// Crashes closer together than this are one fault that loading again does not mend.
constexpr std::chrono::seconds kCrashesTogether{30};

}  // namespace

void ChromiumShell::on_page_crashed(Window& window) {
  if (window.options.popup) {
    m_pipe->call("Target.closeTarget", {{"targetId", window.target_id}}, [](auto) {});
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  const bool again = window.last_crash && now - *window.last_crash < kCrashesTogether;
  window.last_crash = now;
  const std::string address = window.allowed_address.empty() ? window.options.address : window.allowed_address;
  const bool load_again = !again || !window.options.load_failed_handler;
  if (m_config.on_page_crash) {
    auto told = m_config.on_page_crash;
    guarded([&] { told(window.label, load_again); });
  }
  if (load_again) {
    navigate(window, address);
    return;
  }
  auto handler = window.options.load_failed_handler;
  guarded([&] { handler(address, std::string(kFailureCrashed)); });
}

}  // namespace palvony::platform::chromium
