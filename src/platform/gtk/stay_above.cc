#include "platform/gtk/stay_above.hpp"

#include <gdk/gdkwayland.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk-layer-shell.h>

namespace palvony::platform::gtk {

StayAbove choose_stay_above(const StayAboveFacts& facts) {
  if (!facts.wayland_session) return StayAbove::KeepAbove;
  if (facts.xwayland_keeps_above) return StayAbove::XwaylandKeepAbove;
  if (facts.layer_shell) return StayAbove::LayerShell;
  return StayAbove::Ordinary;
}

namespace {

enum class WindowManager { Missing, KeepsAbove, Other };

// The root window's own word, read afresh: GDK re-reads _NET_SUPPORTED at most every 15 s.
WindowManager window_manager(GdkDisplay* display) {
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const Window root = DefaultRootWindow(x);
  const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
  auto read_window = [&](Window window) -> Window {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    Window value = None;
    if (XGetWindowProperty(x, window, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &left, &data) ==
            Success &&
        type == XA_WINDOW && format == 32 && count == 1) {
      value = reinterpret_cast<unsigned long*>(data)[0];
    }
    if (data != nullptr) XFree(data);
    return value;
  };
  // A window manager names a window of its own that names itself; a stale one may be gone.
  gdk_x11_display_error_trap_push(display);
  const Window manager = read_window(root);
  const bool running = manager != None && read_window(manager) == manager;
  gdk_x11_display_error_trap_pop_ignored(display);
  if (!running) return WindowManager::Missing;

  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  bool above = false;
  if (XGetWindowProperty(x, root, XInternAtom(x, "_NET_SUPPORTED", False), 0, 4096, False, XA_ATOM, &type, &format,
                         &count, &left, &data) == Success &&
      type == XA_ATOM && format == 32) {
    const Atom wanted = XInternAtom(x, "_NET_WM_STATE_ABOVE", False);
    const auto* atoms = reinterpret_cast<unsigned long*>(data);
    for (unsigned long i = 0; i < count && !above; ++i) above = atoms[i] == wanted;
  }
  if (data != nullptr) XFree(data);
  return above ? WindowManager::KeepsAbove : WindowManager::Other;
}

// GNOME starts XWayland when the first X client connects, and its window manager only once
// XWayland is up, so a display just opened may not have one yet: it gets a moment, once.
constexpr int kWindowManagerWaits = 40;
constexpr gulong kWindowManagerWait = 50000;  // microseconds: two seconds in all

bool keeps_above(GdkDisplay* display, bool just_opened) {
  WindowManager manager = window_manager(display);
  for (int i = 0; just_opened && manager == WindowManager::Missing && i < kWindowManagerWaits; ++i) {
    g_usleep(kWindowManagerWait);
    manager = window_manager(display);
  }
  return manager == WindowManager::KeepsAbove;
}

}  // namespace

StayAboveFacts probe_stay_above(GdkDisplay*& xwayland) {
  StayAboveFacts facts;
  GdkDisplay* display = gdk_display_get_default();
  facts.wayland_session = display != nullptr && GDK_IS_WAYLAND_DISPLAY(display);
  if (!facts.wayland_session) return facts;
  const bool just_opened = xwayland == nullptr;
  if (xwayland == nullptr) {
    // Kept open for the process's life: a display with windows on it is never closed.
    const gchar* name = g_getenv("DISPLAY");
    if (name != nullptr && *name != '\0') {
      GdkDisplay* opened = gdk_display_open(name);
      if (opened != nullptr && GDK_IS_X11_DISPLAY(opened)) {
        xwayland = opened;
      } else if (opened != nullptr) {
        gdk_display_close(opened);
      }
    }
  }
  // Asked each time: the window manager may have changed since.
  facts.xwayland_keeps_above = xwayland != nullptr && keeps_above(xwayland, just_opened);
  // Only when it would be used: on a compositor without it, the library says so on stderr.
  facts.layer_shell = !facts.xwayland_keeps_above && gtk_layer_is_supported();
  return facts;
}

void prepare_stay_above(GtkWindow* window, StayAbove method, GdkDisplay* xwayland, int x, int y,
                        const char* layer_namespace) {
  switch (method) {
    case StayAbove::XwaylandKeepAbove:
      gtk_window_set_screen(window, gdk_display_get_default_screen(xwayland));
      break;
    case StayAbove::LayerShell:
      // Above every window, at the place asked from the output's top-left corner, taking no room
      // from them; the keyboard goes to it when the user clicks into it.
      gtk_layer_init_for_window(window);
      gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
      gtk_layer_set_namespace(window, layer_namespace);
      gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
      gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
      gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, y);
      gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_LEFT, x);
      gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND);
      break;
    case StayAbove::KeepAbove:
    case StayAbove::Ordinary:
      break;
  }
}

}  // namespace palvony::platform::gtk
