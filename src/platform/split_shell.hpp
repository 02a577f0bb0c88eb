// Two shells shown to the program as one: windows with the labels named, and the pop-ups they
// open, live on one shell (the service's windows on a web engine with WebRTC); every other window
// lives on the host shell, which also owns the configuration folder and the second launch.
//
//   SplitShell shell(gtk_shell, chromium_shell, {"main"}, chromium_first_id);
//
// The two shells' window ids must not overlap: the routed shell's are `routed_first_id` and up,
// the host's below. Thread contract: as Shell.
#pragma once

#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace palvony::platform {

class SplitShell final : public Shell {
 public:
  SplitShell(Shell& host, Shell& routed, std::vector<std::string> routed_labels, WindowId routed_first_id);

  std::optional<WindowView> window_view(WindowId window) const override;
  core::Expected<WindowId, std::string> create_window(const WindowOptions& options) override;
  std::optional<WindowId> find_window(std::string_view label) override;
  std::optional<std::string> window_label(WindowId window) override;
  std::optional<std::string> current_address(WindowId window) override;
  core::Expected<void, std::string> load(WindowId window, PageKind page, const std::string& address) override;
  core::Expected<void, std::string> show(WindowId window) override;
  core::Expected<void, std::string> hide(WindowId window) override;
  core::Expected<void, std::string> unminimise(WindowId window) override;
  core::Expected<void, std::string> focus(WindowId window) override;
  core::Expected<void, std::string> set_ignore_mouse(WindowId window, bool ignore) override;
  core::Expected<void, std::string> evaluate_script(WindowId window, const std::string& script) override;
  core::Expected<void, std::string> emit_event(std::string_view label, std::string_view event,
                                               const nlohmann::ordered_json& payload) override;
  std::optional<std::filesystem::path> config_directory() override { return m_host.config_directory(); }
  bool is_local_address(std::string_view address) const override;
  void exit(int status) override;
  void set_command_handler(CommandHandler handler) override;
  void set_window_event_handler(std::function<void(WindowId, const std::string& label, WindowEvent)> handler) override;
  void set_second_launch_handler(std::function<void()> handler) override;

 private:
  Shell& owner(WindowId window) const { return window >= m_routed_first_id ? m_routed : m_host; }

  Shell& m_host;
  Shell& m_routed;
  std::vector<std::string> m_routed_labels;
  WindowId m_routed_first_id;
};

}  // namespace palvony::platform
