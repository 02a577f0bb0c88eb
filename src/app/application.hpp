// The application: the start-up hook, the main window with its navigation rule and offline page,
// the sign-in pop-ups, the second launch and the close of the main window, and the command table.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/build_settings.hpp"
#include "app/desktop_state.hpp"
#include "platform/http_client.hpp"
#include "core/expected.hpp"
#include "platform/command_context.hpp"
#include "platform/command_table.hpp"
#include "platform/main_thread.hpp"
#include "platform/runtime.hpp"
#include "platform/shell.hpp"

namespace palvony::platform {
class HotkeyService;
class Notifier;
class ProcessLister;
}

namespace palvony::app {

// Where the global shortcuts' keys come from on this session, as the page is told.
enum class ShortcutKeys {
  X11Grabs,         // the app grabs its accelerators on the X server
  Portal,           // the desktop's GlobalShortcuts portal binds them
  DesktopBindings,  // no portal on a Wayland session: keys bound in the desktop call the app's actions
};

// "x11", "portal", "desktop": the page's __PALVONY_SHORTCUT_KEYS__.
std::string_view shortcut_keys_name(ShortcutKeys keys);

// The platform services the subsystems' commands use, made by the entry point (or by a test).
struct Services {
  platform::Notifier& notifier;
  platform::HotkeyService& hotkeys;
  platform::ProcessLister& processes;
  platform::HttpClientFactory make_http_client;
  ShortcutKeys shortcut_keys = ShortcutKeys::X11Grabs;
};

class Application {
 public:
  Application(platform::Shell& shell, platform::MainThread& main_thread, platform::Runtime& runtime,
              Services services, const BuildSettings& settings = build_settings());
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Registers the window-event, second-launch and command handlers with the shell.
  void install();

  // The start-up hook: runs once on the main thread before the event loop delivers anything.
  core::Expected<void, std::string> start();

  // The main window's new-window handler: a sign-in window for an allowed address, else none.
  std::optional<platform::WindowId> open_sign_in_window(const platform::NewWindowRequest& request);

  DesktopState* state() { return m_state.get(); }
  platform::CommandContext& command_context() { return m_context; }
  const platform::CommandTable& commands() const { return m_commands; }

 private:
  void add_commands();
  std::optional<std::filesystem::path> trusted_certificate() const;
  void on_window_event(platform::WindowId window, const std::string& label, platform::WindowEvent event);
  void on_second_launch();
  void on_main_load_failed(const std::string& address, const std::string& reason);
  platform::WindowOptions main_window_options();

  platform::Shell& m_shell;
  platform::MainThread& m_main_thread;
  platform::Runtime& m_runtime;
  Services m_services;
  const BuildSettings& m_settings;
  platform::CommandContext m_context;
  platform::CommandTable m_commands;
  std::unique_ptr<DesktopState> m_state;
  // Consecutive failed loads of the service, for the offline page's back-off.
  unsigned m_failed_loads = 0;
  std::chrono::steady_clock::time_point m_last_failure{};
};

// "auth-" and a new random version-4 UUID, lower-case and hyphenated; none when the system's
// entropy cannot be read.
std::optional<std::string> make_sign_in_label();

// The marker script with the service origins, the protocol and the shortcuts' keys filled in.
std::string native_marker_script(const BuildSettings& settings = build_settings(),
                                 ShortcutKeys keys = ShortcutKeys::X11Grabs);

}  // namespace palvony::app
