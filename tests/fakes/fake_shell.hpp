// An in-memory shell for unit tests of commands: windows are records, every operation is logged,
// and a test sets a window's address or makes an operation fail.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace palvony::testing {

struct FakeWindow {
  platform::WindowOptions options;
  std::optional<std::string> address;  // none: the address cannot be read
  bool visible = true;
  bool minimised = false;
  bool focused = false;
  bool ignores_mouse = false;
  std::vector<std::string> scripts;  // evaluated scripts, in order
};

struct FakeEvent {
  std::string label;
  std::string event;
  nlohmann::ordered_json payload;
};

class FakeShell final : public platform::Shell {
 public:
  // Operations that a test can make fail by name: "create", "show", "hide", "unminimise", "focus",
  // "ignore_mouse", "evaluate", "emit", "load".
  std::set<std::string> failing;
  std::optional<std::filesystem::path> config_folder;
  std::optional<int> exit_status;
  // Every operation in call order, as "name label", e.g. "show overlay".
  std::vector<std::string> calls;
  std::vector<FakeEvent> events;

  // Adds a window as if the program had created it; its address is what the page shows.
  platform::WindowId add_window(const std::string& label, std::optional<std::string> address);
  FakeWindow* window(platform::WindowId id);
  FakeWindow* window(const std::string& label);
  void set_address(platform::WindowId id, std::optional<std::string> address);
  void close_window(platform::WindowId id);
  std::size_t window_count(const std::string& label) const;
  // How often current_address was asked (window_view is not counted).
  std::size_t address_reads() const;

  core::Expected<platform::WindowId, std::string> create_window(const platform::WindowOptions& options) override;
  std::optional<platform::WindowId> find_window(std::string_view label) override;
  std::optional<std::string> window_label(platform::WindowId window) override;
  std::optional<std::string> current_address(platform::WindowId window) override;
  std::optional<platform::WindowView> window_view(platform::WindowId window) const override;
  core::Expected<void, std::string> load(platform::WindowId window, platform::PageKind page,
                                         const std::string& address) override;
  core::Expected<void, std::string> show(platform::WindowId window) override;
  core::Expected<void, std::string> hide(platform::WindowId window) override;
  core::Expected<void, std::string> unminimise(platform::WindowId window) override;
  core::Expected<void, std::string> focus(platform::WindowId window) override;
  core::Expected<void, std::string> set_ignore_mouse(platform::WindowId window, bool ignore) override;
  core::Expected<void, std::string> evaluate_script(platform::WindowId window, const std::string& script) override;
  core::Expected<void, std::string> emit_event(std::string_view label, std::string_view event,
                                               const nlohmann::ordered_json& payload) override;
  std::optional<std::filesystem::path> config_directory() override { return config_folder; }
  bool is_local_address(std::string_view address) const override;
  void exit(int status) override { exit_status = status; }
  void set_command_handler(platform::CommandHandler handler) override { command_handler = std::move(handler); }
  void set_window_event_handler(
      std::function<void(platform::WindowId, const std::string&, platform::WindowEvent)> handler) override {
    window_event_handler = std::move(handler);
  }
  void set_second_launch_handler(std::function<void()> handler) override { second_launch_handler = std::move(handler); }

  platform::CommandHandler command_handler;
  std::function<void(platform::WindowId, const std::string&, platform::WindowEvent)> window_event_handler;
  std::function<void()> second_launch_handler;

  // The local page origin of the fake; the real shell's is its custom scheme.
  static constexpr std::string_view kLocalOrigin = "palvony://localhost";

 private:
  core::Expected<void, std::string> operate(const std::string& name, platform::WindowId id);

  mutable std::recursive_mutex m_mutex;
  std::size_t m_address_reads = 0;
  std::map<platform::WindowId, FakeWindow> m_windows;
  platform::WindowId m_next_id = 1;
};

}  // namespace palvony::testing
