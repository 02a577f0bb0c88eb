// The desktop web-view shell as the program sees it: windows with web views, found by label, the
// script bridge's command hand-over, shell events to pages, the per-user configuration folder.
// Backends: GtkShell (GTK 3 + WebKitGTK) and, for unit tests, FakeShell.
//
// Thread contract: every method but `window_view` is called on the main thread (see
// main_thread.hpp), and every handler given to the shell is called there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/expected.hpp"

namespace palvony::platform {

// Identifies one window for its lifetime; never reused within a process.
using WindowId = std::uint64_t;

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// A part of the screen, in logical points: a monitor's work area, say.
struct ScreenArea {
  Point origin;
  Size size;
  bool operator==(const ScreenArea&) const = default;
};

enum class PageKind {
  Remote,  // an absolute address loaded from the network
  Local,   // one of the program's own pages, named by file ("overlay.html")
};

// Opaque token of a page's pop-up request, handed from the new-window handler to create_window so
// that the new view becomes the requesting page's child (its opener link works).
struct PopupRequest {
  std::uint64_t token = 0;
};

struct NewWindowRequest {
  std::string address;
  PopupRequest popup;
};

struct WindowOptions;

// Decides a main-thread pop-up request: a window created for it (with options.popup set from the
// request), or none (the request is denied).
using NewWindowHandler = std::function<std::optional<WindowId>(const NewWindowRequest&)>;
// Answers whether a navigation of a frame of the window may go ahead.
using NavigationHandler = std::function<bool(const std::string& address)>;
// Told when the top frame's page could not be loaded, with the reason: "network" (refused,
// unreachable, reset), "dns", "tls", "timeout" or "error"; not for loads cancelled by the
// navigation handler or by a newer load.
using LoadFailedHandler = std::function<void(const std::string& address, const std::string& reason)>;

struct WindowOptions {
  std::string label;
  std::string address;
  PageKind page = PageKind::Remote;
  std::string title;
  Size inner_size{800, 600};
  std::optional<Size> minimum_size;
  std::optional<Point> position;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool focus_when_shown = true;
  // Runs at the start of every document of the top frame only.
  std::string top_frame_script;
  NavigationHandler navigation_handler;
  NewWindowHandler new_window_handler;
  LoadFailedHandler load_failed_handler;
  // Set for a pop-up: the view is made related to the requester's and loads what it asked for;
  // the position it asked for is applied when known.
  std::optional<PopupRequest> popup;
};

enum class WindowEvent {
  CloseRequested,
};

// One command call that passed the shell's capability check.
struct Invocation {
  WindowId window = 0;
  std::string label;
  std::string command;
  nlohmann::json arguments;
  // The calling document's origin as the page side saw it when the document was made; the gate
  // admits the call only while the window's page has this origin too.
  std::string origin;
};

// The answer to an invocation: resolves the page's promise with a JSON value, or rejects it with
// a text (a CommandError's sentence or the shell's own error). May be called from any thread,
// exactly once.
struct BridgeReply {
  bool resolved = true;
  nlohmann::ordered_json value;  // when resolved
  std::string error;     // when rejected
};
using ReplyFunction = std::function<void(BridgeReply)>;

// Answers true when the command name is known and its task was started; false makes the shell
// reject the invocation with its own error.
using CommandHandler = std::function<bool(Invocation, ReplyFunction)>;

// A window's label and the address its web view shows, as the main thread last saw them.
struct WindowView {
  std::string label;
  std::optional<std::string> address;  // none when it cannot be read
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Callable from any thread, without waiting for the main thread: the command gate reads it for
  // every call. None for a window that no longer exists.
  virtual std::optional<WindowView> window_view(WindowId window) const = 0;

  virtual core::Expected<WindowId, std::string> create_window(const WindowOptions& options) = 0;
  virtual std::optional<WindowId> find_window(std::string_view label) = 0;
  virtual std::optional<std::string> window_label(WindowId window) = 0;
  // The address the window's web view shows now; none when it cannot be read.
  virtual std::optional<std::string> current_address(WindowId window) = 0;

  // Loads another page in the window's top frame.
  virtual core::Expected<void, std::string> load(WindowId window, PageKind page, const std::string& address) = 0;
  virtual core::Expected<void, std::string> show(WindowId window) = 0;
  virtual core::Expected<void, std::string> hide(WindowId window) = 0;
  virtual core::Expected<void, std::string> unminimise(WindowId window) = 0;
  virtual core::Expected<void, std::string> focus(WindowId window) = 0;
  virtual core::Expected<void, std::string> set_ignore_mouse(WindowId window, bool ignore) = 0;

  // Starts a script in the window's page; its result is not awaited. Fails when it cannot start.
  virtual core::Expected<void, std::string> evaluate_script(WindowId window, const std::string& script) = 0;
  // Delivers a shell event to the page-side `listen` handlers of every window with that label.
  virtual core::Expected<void, std::string> emit_event(std::string_view label, std::string_view event,
                                                       const nlohmann::ordered_json& payload) = 0;

  // The per-user configuration folder joined with the application identifier; none when the
  // user has no such folder. Not created here.
  virtual std::optional<std::filesystem::path> config_directory() = 0;
  // True when `address` is one of the program's own pages (the shell's local page origin).
  virtual bool is_local_address(std::string_view address) const = 0;

  // Ends the event loop; the process exits with `status`.
  virtual void exit(int status) = 0;

  virtual void set_command_handler(CommandHandler handler) = 0;
  virtual void set_window_event_handler(std::function<void(WindowId, const std::string& label, WindowEvent)> handler) = 0;
  virtual void set_second_launch_handler(std::function<void()> handler) = 0;
};

// Shows the window, un-minimises it and gives it the focus, as a user asking for it expects. Each
// step is worth trying even when the one before failed.
inline void bring_forward(Shell& shell, WindowId window) {
  (void)shell.show(window);
  (void)shell.unminimise(window);
  (void)shell.focus(window);
}

}  // namespace palvony::platform
