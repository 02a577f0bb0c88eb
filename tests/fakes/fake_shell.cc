#include "fakes/fake_shell.hpp"

namespace palvony::testing {

using core::unexpected;
using platform::WindowId;

WindowId FakeShell::add_window(const std::string& label, std::optional<std::string> address) {
  std::lock_guard lock(m_mutex);
  FakeWindow window;
  window.options.label = label;
  window.address = std::move(address);
  const WindowId id = m_next_id++;
  m_windows.emplace(id, std::move(window));
  return id;
}

FakeWindow* FakeShell::window(WindowId id) {
  std::lock_guard lock(m_mutex);
  auto it = m_windows.find(id);
  return it == m_windows.end() ? nullptr : &it->second;
}

FakeWindow* FakeShell::window(const std::string& label) {
  auto id = find_window(label);
  return id ? window(*id) : nullptr;
}

void FakeShell::set_address(WindowId id, std::optional<std::string> address) {
  std::lock_guard lock(m_mutex);
  if (auto* w = window(id)) w->address = std::move(address);
}

void FakeShell::close_window(WindowId id) {
  std::lock_guard lock(m_mutex);
  m_windows.erase(id);
}

std::size_t FakeShell::window_count(const std::string& label) const {
  std::lock_guard lock(m_mutex);
  std::size_t count = 0;
  for (const auto& [id, window] : m_windows) count += window.options.label == label;
  return count;
}

core::Expected<WindowId, std::string> FakeShell::create_window(const platform::WindowOptions& options) {
  std::lock_guard lock(m_mutex);
  calls.push_back("create " + options.label);
  if (failing.count("create")) return unexpected(std::string("create failed"));
  FakeWindow window;
  window.options = options;
  window.visible = true;
  window.focused = options.focus_when_shown;
  if (options.page == platform::PageKind::Local) {
    window.address = std::string(kLocalOrigin) + "/" + options.address;
  } else {
    window.address = options.address;
  }
  const WindowId id = m_next_id++;
  m_windows.emplace(id, std::move(window));
  return id;
}

std::optional<WindowId> FakeShell::find_window(std::string_view label) {
  std::lock_guard lock(m_mutex);
  for (const auto& [id, window] : m_windows) {
    if (window.options.label == label) return id;
  }
  return std::nullopt;
}

std::optional<std::string> FakeShell::window_label(WindowId id) {
  std::lock_guard lock(m_mutex);
  auto* w = window(id);
  if (w == nullptr) return std::nullopt;
  return w->options.label;
}

std::optional<platform::WindowView> FakeShell::window_view(WindowId id) const {
  std::lock_guard lock(m_mutex);
  auto it = m_windows.find(id);
  if (it == m_windows.end()) return std::nullopt;
  return platform::WindowView{it->second.options.label, it->second.address};
}

std::size_t FakeShell::address_reads() const {
  std::lock_guard lock(m_mutex);
  return m_address_reads;
}

std::optional<std::string> FakeShell::current_address(WindowId id) {
  std::lock_guard lock(m_mutex);
  ++m_address_reads;
  auto* w = window(id);
  if (w == nullptr) return std::nullopt;
  return w->address;
}

core::Expected<void, std::string> FakeShell::operate(const std::string& name, WindowId id) {
  auto* w = window(id);
  calls.push_back(name + " " + (w ? w->options.label : std::string("?")));
  if (w == nullptr) return unexpected(std::string("no such window"));
  if (failing.count(name)) return unexpected(name + " failed");
  return {};
}

core::Expected<void, std::string> FakeShell::load(WindowId id, platform::PageKind page, const std::string& address) {
  std::lock_guard lock(m_mutex);
  auto result = operate("load", id);
  if (result) {
    window(id)->address = page == platform::PageKind::Local ? std::string(kLocalOrigin) + "/" + address : address;
  }
  return result;
}

core::Expected<void, std::string> FakeShell::show(WindowId id) {
  std::lock_guard lock(m_mutex);
  auto result = operate("show", id);
  if (result) window(id)->visible = true;
  return result;
}

core::Expected<void, std::string> FakeShell::hide(WindowId id) {
  std::lock_guard lock(m_mutex);
  auto result = operate("hide", id);
  if (result) window(id)->visible = false;
  return result;
}

core::Expected<void, std::string> FakeShell::unminimise(WindowId id) {
  std::lock_guard lock(m_mutex);
  auto result = operate("unminimise", id);
  if (result) window(id)->minimised = false;
  return result;
}

core::Expected<void, std::string> FakeShell::focus(WindowId id) {
  std::lock_guard lock(m_mutex);
  auto result = operate("focus", id);
  if (result) {
    for (auto& [other, window] : m_windows) window.focused = other == id;
  }
  return result;
}

core::Expected<void, std::string> FakeShell::set_ignore_mouse(WindowId id, bool ignore) {
  std::lock_guard lock(m_mutex);
  auto result = operate("ignore_mouse", id);
  if (result) window(id)->ignores_mouse = ignore;
  return result;
}

core::Expected<void, std::string> FakeShell::evaluate_script(WindowId id, const std::string& script) {
  std::lock_guard lock(m_mutex);
  auto result = operate("evaluate", id);
  if (result) window(id)->scripts.push_back(script);
  return result;
}

core::Expected<void, std::string> FakeShell::emit_event(std::string_view label, std::string_view event,
                                                        const nlohmann::ordered_json& payload) {
  std::lock_guard lock(m_mutex);
  calls.push_back("emit " + std::string(label));
  if (failing.count("emit")) return unexpected(std::string("emit failed"));
  events.push_back(FakeEvent{std::string(label), std::string(event), payload});
  return {};
}

bool FakeShell::is_local_address(std::string_view address) const {
  return address.substr(0, kLocalOrigin.size()) == kLocalOrigin &&
         (address.size() == kLocalOrigin.size() || address[kLocalOrigin.size()] == '/');
}

}  // namespace palvony::testing
