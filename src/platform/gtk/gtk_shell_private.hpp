// What the files of the GTK shell share: the shell's state and one record per window. The
// lifecycle lives in gtk_shell.cc, what both sides need in gtk_shell_common.cc; the web side
// (web_layer.cc) has the web context in gtk_shell_context.cc, windows and their signals in
// gtk_shell_windows.cc, the script bridge in gtk_shell_bridge.cc. The lifecycle side calls no
// WebKitGTK function: it only holds the web side's objects.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/gtk/bridge_protocol.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "core/guarded.hpp"
#include "platform/gtk/local_pages.hpp"

namespace palvony::platform::gtk {

using core::guarded;

struct ShellState;

struct WindowRecord {
  ShellState* shell = nullptr;
  WindowId id = 0;
  std::string label;
  WindowOptions options;  // the handlers, and what the window was asked to be

  // Borrowed references: GTK owns the toplevel until it is destroyed, the window owns the view.
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;

  // The address of the latest load this shell started, as WebKit wrote it; that navigation is the
  // program's own and is not judged by the navigation handler.
  std::string shell_load;
  // A top-frame load the shell stopped for taking too long; its cancellation is a time-out.
  std::string timed_out_load;
  // Destinations the navigation handler refused, as told to the web process (newest last).
  std::deque<std::string> refused;
  guint load_timer = 0;
  // Shell events are sent only to a document that listens for them: before that (a page still
  // loading) they would be lost. Until then the last one of each name waits here, as JSON text.
  // A newly committed document starts with no names.
  std::set<std::string> listened;
  std::map<std::string, std::string> held_events;
  // The bridge calls of this view's pages awaiting their answers; shared with those answers,
  // which may outlive the window.
  std::shared_ptr<bridge::InFlightBudget> in_flight = std::make_shared<bridge::InFlightBudget>();
};

// The shell's operations that need WebKitGTK, made over the shell's state.
class WebLayer {
 public:
  virtual ~WebLayer() = default;
  virtual core::Expected<WindowId, std::string> create_window(const WindowOptions& options) = 0;
  virtual core::Expected<void, std::string> load(WindowRecord& record, PageKind page, const std::string& address) = 0;
  virtual std::optional<std::string> current_address(WindowRecord& record) = 0;
  virtual void evaluate_script(WindowRecord& record, const std::string& script) = 0;
  virtual core::Expected<void, std::string> emit_event(std::string_view label, std::string_view event,
                                                       const nlohmann::ordered_json& payload) = 0;
};

// The module's entry points: the maker, and the build it belongs to, which the program checks
// first.
inline constexpr const char* kWebLayerEntry = "palvony_gtk_make_web_layer";
using WebLayerBuild = const char* (*)();
inline constexpr const char* kWebLayerBuildEntry = "palvony_gtk_web_layer_build";

// A page's pop-up request while the new-window handler decides it.
struct PendingPopup {
  WebKitWebView* opener = nullptr;
  WebKitWebView* view = nullptr;  // the related view create_window made for it
  std::optional<WindowId> window;
};

struct ShellState {
  explicit ShellState(ShellConfig config);

  ShellConfig config;
  LocalPages pages;
  std::thread::id main_thread;

  // Owned references.
  GtkApplication* application = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitSettings* settings = nullptr;
  // The XWayland display of a Wayland session, opened for the first window kept above the others
  // and never closed.
  GdkDisplay* xwayland = nullptr;

  std::map<WindowId, std::unique_ptr<WindowRecord>> windows;  // in creation order
  // Each window's label and current address, for readers on other threads; written on the main
  // thread whenever the view's address changes.
  mutable std::mutex views_mutex;
  std::map<WindowId, WindowView> views;
  WindowId next_window = 1;
  std::map<std::uint64_t, PendingPopup> pending_popups;
  std::uint64_t next_popup = 1;

  CommandHandler command_handler;
  std::function<void(WindowId, const std::string&, WindowEvent)> window_event_handler;
  std::function<void()> second_launch_handler;
  // The application's actions by name, exported on its bus object once it runs.
  std::vector<std::pair<std::string, std::function<void()>>> actions;
  std::function<core::Expected<void, std::string>()> startup;
  // The web side, made with the first window; or why it cannot be, once that is for good.
  std::unique_ptr<WebLayer> web;
  std::optional<WebLayerFailure> web_refused;
  // The window that says the program must be restarted (web_layer_notice.cc). Borrowed: GTK owns it.
  GtkWindow* notice = nullptr;

  int exit_status = 0;
  bool primary = false;  // "startup" ran: this process is the running instance
  bool startup_failed = false;
  unsigned activations = 0;

  // gtk_shell.cc
  void fail_start(const std::string& error);
  // The web side, made at the first call; English reason when it cannot be had.
  core::Expected<WebLayer*, WebLayerFailure> web_layer();

  // web_layer_notice.cc
  // Shows config.other_build_notice in a window like the one `options` asks for (one at a time).
  void show_other_build_notice(const WindowOptions& options);

  // gtk_shell_common.cc
  core::Expected<void, std::string> check_extension() const;
  WindowRecord* record(WindowId id);
  void show(WindowRecord& record);
  void destroy_all_windows();

  // gtk_shell_context.cc
  // Makes the one web context once; every later call answers at once.
  core::Expected<void, std::string> build_context();

  // gtk_shell_windows.cc
  core::Expected<WindowId, std::string> create_window(const WindowOptions& options);
  core::Expected<void, std::string> load(WindowRecord& record, PageKind page, const std::string& address);
  void forget(WindowRecord* record);
  void remember_address(WindowRecord& record);

  // gtk_shell_bridge.cc
  void connect_bridge(WindowRecord& record);
  // What the web-process extension is told about a window's page: its top-frame script, and the
  // destinations its top frame may not load. A new web process gets all of it at launch.
  void announce_script(WindowRecord& record);
  void refuse_destination(WindowRecord& record, const std::string& destination);
  void allow_destination(WindowRecord& record, const std::string& destination);
  GVariant* extension_initialization_data();
  core::Expected<void, std::string> emit_event(std::string_view label, std::string_view event,
                                               const nlohmann::ordered_json& payload);
  // The window's document listens for `event` now: what waited for it follows the listen's answer.
  void start_listening(WindowRecord& record, const std::string& event);
};

// Runs `work` on the main thread, from any thread (a GLib idle source of default priority).
void post_to_main(std::function<void()> work);

// The folder of the running executable; empty when it cannot be read.
std::filesystem::path executable_directory();
// The folder that holds the web-process extension, beside the executable or installed.
std::optional<std::filesystem::path> extension_folder();

}  // namespace palvony::platform::gtk
