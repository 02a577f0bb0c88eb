#include "platform/split_shell.hpp"

#include <algorithm>

namespace palvony::platform {

SplitShell::SplitShell(Shell& host, Shell& routed, std::vector<std::string> routed_labels, WindowId routed_first_id)
    : m_host(host), m_routed(routed), m_routed_labels(std::move(routed_labels)), m_routed_first_id(routed_first_id) {}

std::optional<WindowView> SplitShell::window_view(WindowId window) const { return owner(window).window_view(window); }

core::Expected<WindowId, std::string> SplitShell::create_window(const WindowOptions& options) {
  // A pop-up belongs to its opener's shell; only the routed shell's windows open any.
  const bool routed = options.popup.has_value() ||
                      std::find(m_routed_labels.begin(), m_routed_labels.end(), options.label) != m_routed_labels.end();
  return (routed ? m_routed : m_host).create_window(options);
}

std::optional<WindowId> SplitShell::find_window(std::string_view label) {
  if (auto window = m_routed.find_window(label)) return window;
  return m_host.find_window(label);
}

std::optional<std::string> SplitShell::window_label(WindowId window) { return owner(window).window_label(window); }

std::optional<std::string> SplitShell::current_address(WindowId window) {
  return owner(window).current_address(window);
}

core::Expected<void, std::string> SplitShell::load(WindowId window, PageKind page, const std::string& address) {
  return owner(window).load(window, page, address);
}

core::Expected<void, std::string> SplitShell::show(WindowId window) { return owner(window).show(window); }
core::Expected<void, std::string> SplitShell::hide(WindowId window) { return owner(window).hide(window); }
core::Expected<void, std::string> SplitShell::unminimise(WindowId window) { return owner(window).unminimise(window); }
core::Expected<void, std::string> SplitShell::focus(WindowId window) { return owner(window).focus(window); }

core::Expected<void, std::string> SplitShell::set_ignore_mouse(WindowId window, bool ignore) {
  return owner(window).set_ignore_mouse(window, ignore);
}

core::Expected<void, std::string> SplitShell::evaluate_script(WindowId window, const std::string& script) {
  return owner(window).evaluate_script(window, script);
}

core::Expected<void, std::string> SplitShell::emit_event(std::string_view label, std::string_view event,
                                                         const nlohmann::ordered_json& payload) {
  // Windows of one label may be on either shell; both are told, and a failure of either is passed on.
  auto routed = m_routed.emit_event(label, event, payload);
  auto host = m_host.emit_event(label, event, payload);
  if (!routed) return routed;
  return host;
}

bool SplitShell::is_local_address(std::string_view address) const {
  return m_routed.is_local_address(address) || m_host.is_local_address(address);
}

void SplitShell::exit(int status) {
  // The routed shell's windows close first; the host's event loop ends the process.
  m_routed.exit(status);
  m_host.exit(status);
}

void SplitShell::set_command_handler(CommandHandler handler) {
  m_routed.set_command_handler(handler);
  m_host.set_command_handler(std::move(handler));
}

void SplitShell::set_window_event_handler(
    std::function<void(WindowId, const std::string& label, WindowEvent)> handler) {
  m_routed.set_window_event_handler(handler);
  m_host.set_window_event_handler(std::move(handler));
}

void SplitShell::set_second_launch_handler(std::function<void()> handler) {
  m_host.set_second_launch_handler(std::move(handler));
}

}  // namespace palvony::platform
