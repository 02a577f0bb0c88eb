// The GTK 3 + WebKitGTK shell: GtkApplication (single instance), windows with web views sharing
// one web context, the program's own pages under a local scheme with their content policy, and
// the script bridge, whose calls are judged against the capabilities before dispatch.
//
//   platform::gtk::GtkShell shell(config);
//   return shell.run([&] { return startup(shell); });
//
// The bridge needs the web-process extension built with it: web-extensions/ beside the executable,
// or the installed folder (web_extension_folder.hpp).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.hpp"
#include "platform/capabilities.hpp"
#include "platform/gtk/local_pages.hpp"
#include "platform/main_thread.hpp"
#include "platform/shell.hpp"

namespace palvony::platform::gtk {

struct ShellState;
class WebLayer;
// Makes the shell's web side over its state.
using WebLayerMaker = WebLayer* (*)(ShellState*);

enum class WebLayerProblem {
  Unavailable,  // missing, not loadable, or without its entry point
  OtherBuild,   // a module of another build than the program's: the package changed under it
};
struct WebLayerFailure {
  WebLayerProblem problem = WebLayerProblem::Unavailable;
  std::string reason;  // English
};
// Finds the maker, once the first window is asked for.
using WebLayerSource = std::function<core::Expected<WebLayerMaker, WebLayerFailure>()>;

// The web side linked into this program.
WebLayerSource linked_web_layer();
// The web side from its module, beside the executable or in the installed folder reached from the
// executable's own.
core::Expected<WebLayerMaker, WebLayerFailure> load_web_layer();
// The web side from the module at `path`, only if it is of this program's build.
core::Expected<WebLayerMaker, WebLayerFailure> load_web_layer_file(const std::filesystem::path& path);

struct ShellConfig {
  std::string application_id;  // also keys the configuration, data and cache folders
  std::string product_name;
  std::string version;
  // The class half of every window's WM_CLASS, which a launcher matches with the desktop entry's
  // StartupWMClass to group the windows under its icon; empty keeps GTK's own (the program's
  // file name, capitalised).
  std::string window_class;
  std::vector<Capability> capabilities;
  // Content-Security-Policy of every local page; the shell adds its style nonce.
  std::string content_policy;
  // The program's own pages by file name; "index.html" is the local origin's default document.
  std::map<std::string, LocalPage> pages;
  // Test builds only: a certificate trusted for `trusted_host` besides the system store.
  std::optional<std::filesystem::path> trusted_certificate;
  std::string trusted_host;
  // A top-frame load that has not shown its page after this long is stopped and reported to the
  // window's load-failed handler as "timeout" (WebKit itself waits for a silent server forever).
  std::chrono::milliseconds load_timeout{30000};
  // Where the web side comes from; the program asks for it with the first window.
  WebLayerSource web_layer;
  // Shown in a window of its own instead of any window asked for once the web side turns out to
  // be of another build: only a restart of the program can open its windows again.
  std::string other_build_notice;
  // The windows' icon as PNG bytes; none leaves the desktop's default.
  std::string icon_png;
};

class GtkShell final : public Shell, public MainThread {
 public:
  explicit GtkShell(ShellConfig config);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Runs the application and returns the process's exit status. In the primary instance
  // `startup` runs once on the main thread before anything else; its failure ends the run with
  // "<product> could not start: <error>" on stderr and status 1, and closes every window it
  // opened. A second instance hands over to the primary (whose second-launch handler runs) and
  // returns 0. Call once.
  int run(std::function<core::Expected<void, std::string>()> startup);

  // Shell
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
  // A window whose page does not listen for `event` yet (it is still loading) gets the last one
  // sent once it does.
  core::Expected<void, std::string> emit_event(std::string_view label, std::string_view event,
                                               const nlohmann::ordered_json& payload) override;
  std::optional<std::filesystem::path> config_directory() override;
  bool is_local_address(std::string_view address) const override;
  void exit(int status) override;
  void set_command_handler(CommandHandler handler) override;
  void set_window_event_handler(std::function<void(WindowId, const std::string&, WindowEvent)> handler) override;
  void set_second_launch_handler(std::function<void()> handler) override;

  // An action of the application, without parameter, that other programs on the session bus
  // activate through org.gtk.Actions on the running instance's object (the application id as a
  // path: "/app/palvony/desktop"); `handler` runs on the main thread of that instance only. Call
  // before run.
  void add_action(std::string name, std::function<void()> handler);

  // MainThread: `post` may be called from any thread.
  void post(std::function<void()> work) override;
  bool is_current() const override;

  // The local page origin, "palvony://localhost".
  static constexpr std::string_view kLocalOrigin = LocalPages::kOrigin;

 private:
  std::unique_ptr<ShellState> m_state;
};

}  // namespace palvony::platform::gtk
