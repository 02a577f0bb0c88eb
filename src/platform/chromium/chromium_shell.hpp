// The service's windows on the system's Chromium, driven over the DevTools protocol: the main
// window is the engine's app window (--app, no browser interface), set up before it loads anything,
// and the navigation rule is applied to each request of its top frame before the request leaves,
// redirects included.
//
//   ChromiumShell shell(config);     // the engine starts with the first window
//   auto main = shell.create_window(options);
//
// Thread contract: as Shell; the main thread is the thread of GLib's default main context, which
// the host runs (GtkShell, or a test's main loop). `window_view` may be called from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/bridge_protocol.hpp"
#include "platform/capabilities.hpp"
#include "platform/chromium/devtools_pipe.hpp"
#include "platform/local_pages.hpp"
#include "platform/shell.hpp"

namespace palvony::platform::chromium {

struct ChromiumConfig {
  std::filesystem::path program{"/usr/bin/chromium"};
  // The engine's own folder (its profile), kept apart from any browser profile of the user's.
  std::filesystem::path profile;
  // The second string of the windows' WM_CLASS, which desktops group windows by.
  std::string window_class;
  // The engine's flags, fixed when the program is built; a test build may add its own.
  std::vector<std::string> flags;
  // The service's origins ("https://palvony.app"): their pages get the rights a voice service
  // needs (the microphone without asking, the camera and the screen through the engine's own
  // prompt and picker); every other origin is refused them at once.
  std::vector<std::string> service_origins;
  // The addresses a window with a new-window handler may open as pop-ups: window.open answers
  // null at once for any other (the handler still decides the rest at the pop-up's request).
  // None given: window.open is left to the handler alone.
  std::vector<std::string> popup_hosts;
  std::string popup_host_suffix;
  // Where a download's save dialog opens; it must exist.
  std::filesystem::path download_folder;
  // Which window, on which page, may call which command; judged before the command handler.
  std::vector<Capability> capabilities;
  // The program's own pages, answered by the shell itself under an origin of their own that no
  // server on the network answers (nothing is ever sent there), with their content policy.
  std::string local_origin{"https://app.palvony.invalid"};
  std::map<std::string, LocalPage> pages;
  std::string content_policy;
  // A top-frame load that has not shown its page after this long is stopped and reported to the
  // window's load-failed handler as "timeout".
  std::chrono::milliseconds load_timeout{30000};
  // The monitor's work area, asked when the engine starts: its first window is made to fit it
  // (first_window.hpp). None, or no answer: the size asked for.
  std::function<std::optional<ScreenArea>()> work_area;
  // The first id its windows get; a host that shows other windows on another shell keeps the two
  // ranges apart.
  WindowId first_window_id = 1;
  // Tests only: shown every protocol message (see DevToolsPipe::set_trace).
  std::function<void(const std::string&)> trace;
  // Told when a window's page crashed (its renderer killed, out of memory): the shell loads it
  // again, or, after a second crash soon after, tells its load-failed handler "crashed".
  std::function<void(const std::string& label, bool loaded_again)> on_page_crash;
  // Told when the engine has ended by itself (crashed, killed, or its last window closed).
  std::function<void(int status)> on_engine_exit;
};

class ChromiumShell final : public Shell {
 public:
  explicit ChromiumShell(ChromiumConfig config);
  ~ChromiumShell() override;
  ChromiumShell(const ChromiumShell&) = delete;
  ChromiumShell& operator=(const ChromiumShell&) = delete;

  // The first window is the engine's app window and starts the engine; a later window without an
  // opener is refused. The window exists at once; its page loads once the engine has attached.
  core::Expected<WindowId, std::string> create_window(const WindowOptions& options) override;
  std::optional<WindowId> find_window(std::string_view label) override;
  std::optional<std::string> window_label(WindowId window) override;
  std::optional<std::string> current_address(WindowId window) override;
  std::optional<WindowView> window_view(WindowId window) const override;
  core::Expected<void, std::string> load(WindowId window, PageKind page, const std::string& address) override;
  core::Expected<void, std::string> show(WindowId window) override;
  core::Expected<void, std::string> hide(WindowId window) override;
  core::Expected<void, std::string> unminimise(WindowId window) override;
  core::Expected<void, std::string> focus(WindowId window) override;
  core::Expected<void, std::string> set_ignore_mouse(WindowId window, bool ignore) override;
  core::Expected<void, std::string> evaluate_script(WindowId window, const std::string& script) override;
  core::Expected<void, std::string> emit_event(std::string_view label, std::string_view event,
                                               const nlohmann::ordered_json& payload) override;
  std::optional<std::filesystem::path> config_directory() override { return std::nullopt; }
  bool is_local_address(std::string_view address) const override { return m_pages.is_local(address); }
  void exit(int status) override;
  void set_command_handler(CommandHandler handler) override { m_command_handler = std::move(handler); }
  void set_window_event_handler(std::function<void(WindowId, const std::string&, WindowEvent)> handler) override {
    m_window_event_handler = std::move(handler);
  }
  void set_second_launch_handler(std::function<void()>) override {}

  // The engine's process, while it runs; for tests and the host's own bookkeeping.
  std::optional<pid_t> engine_pid() const;
  // True once the engine has shown its app window to this shell: an engine that ends before
  // that never started.
  bool engine_attached() const { return m_attached; }

 private:
  struct Window;

  // chromium_shell.cc
  core::Expected<void, std::string> start_engine(const WindowOptions& first);
  Window* by_session(const std::string& session_id);
  Window* by_id(WindowId id);
  // chromium_shell_grants.cc: what pages may use, set on the engine as it starts.
  void grant_device_rights();
  // The page side of what a window grants, for a window that may open pop-ups or not.
  std::string window_guard_script(bool with_popups) const;
  // chromium_shell_targets.cc
  void on_event(const DevToolsEvent& event);
  void on_attached(const nlohmann::json& params);
  // A pop-up's events until it is decided; true when `event` was one of them.
  bool on_popup_event(const DevToolsEvent& event);
  void decide_popup(const std::string& session, const std::string& address, const std::string& request);
  core::Expected<WindowId, std::string> adopt_popup(const WindowOptions& options);
  void apply_bounds(Window& window);
  void set_up(Window& window);
  // Loads the app window's first page once its own start page has committed.
  void load_after_start(Window& window);
  void start_page_shown(WindowId window);
  void on_target_gone(const std::string& target_id);
  void on_target_info(const nlohmann::json& info);
  // A pop-up's or a frame's session gets the window's guard before its document runs.
  void guard_session(const std::string& session);
  // A frame of another site, in a process of its own: guarded, then let run.
  void set_up_frame(const std::string& session);
  // chromium_shell_crashes.cc
  void on_page_crashed(Window& window);
  // chromium_shell_navigation.cc
  void on_request_paused(Window& window, const nlohmann::json& params);
  bool navigation_allowed(Window& window, const std::string& address);
  void navigate(Window& window, const std::string& address);
  void on_frame_navigated(Window& window, const nlohmann::json& frame);
  void set_address(Window& window, const std::string& address);
  void on_request_sent(Window& window, const nlohmann::json& params);
  void on_loading_failed(Window& window, const nlohmann::json& params);
  void stop_load_timer(Window& window);
  static int on_load_timeout(void* data);
  // chromium_shell_bridge.cc
  void on_binding_called(Window& window, const nlohmann::json& params);
  void judge_call(Window& window, int context, std::uint64_t call, const nlohmann::json& head,
                  std::string_view arguments);
  void hand_over(Window& window, bridge::Call call, const ReplyFunction& reply);
  class PendingAnswer;
  // Answers the call `call` of the page in `context`, which had `bytes` of arguments in flight.
  void answer_call(WindowId window, int context, std::uint64_t call, std::size_t bytes, BridgeReply reply);
  // Queues `message` for the page in `context`; what is queued goes out on the loop's next turn.
  void deliver(Window& window, int context, const nlohmann::ordered_json& message);
  void send_deliveries();
  // chromium_shell_local_pages.cc
  void fulfil_local(Window& window, const std::string& request, const std::string& address);

  ChromiumConfig m_config;
  LocalPages m_pages;
  std::unique_ptr<DevToolsPipe> m_pipe;
  std::map<WindowId, std::unique_ptr<Window>> m_windows;
  // Pop-ups that a page opened, paused until the opener's new-window handler decides them, by
  // their session; and the one being decided now, which create_window may adopt.
  struct PendingPopup {
    std::string target_id;
    WindowId opener = 0;
    bool decided = false;
    bool reaches_opener = false;
  };
  std::map<std::string, PendingPopup> m_popups;
  std::uint64_t m_next_popup = 1;
  std::uint64_t m_deciding_token = 0;
  std::string m_deciding_session;
  std::string m_deciding_address;
  WindowId m_next_window;
  // Each window's label and address for readers on other threads; written on the main thread.
  mutable std::mutex m_views_mutex;
  std::map<WindowId, WindowView> m_views;
  CommandHandler m_command_handler;
  std::function<void(WindowId, const std::string&, WindowEvent)> m_window_event_handler;
  bool m_exiting = false;
  bool m_attached = false;
  // The name under which answers reach a page: not guessable, so a page cannot hand a frame of
  // its own a function that poses as the shell.
  std::string m_deliver_name;
  std::string m_page_script;
  // The page side of what the windows grant, for windows without and with a pop-up rule; made
  // once, as every frame of another site gets it.
  std::string m_guard_script;
  std::string m_guard_script_with_popups;
  unsigned m_delivery_source = 0;
  // Tells replies posted from other threads whether the shell still exists.
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}  // namespace palvony::platform::chromium
