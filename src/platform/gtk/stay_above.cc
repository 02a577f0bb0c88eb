#include "platform/gtk/stay_above.hpp"

#include <gdk/gdkwayland.h>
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

bool window_manager_keeps_above(GdkDisplay* display) {
  GdkScreen* screen = gdk_display_get_default_screen(display);
  return gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_STATE_ABOVE"));
}

}  // namespace

StayAboveFacts probe_stay_above(GdkDisplay*& xwayland) {
  StayAboveFacts facts;
  GdkDisplay* display = gdk_display_get_default();
  facts.wayland_session = display != nullptr && GDK_IS_WAYLAND_DISPLAY(display);
  if (!facts.wayland_session) return facts;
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
  // Asked each time: the window manager of an XWayland started on demand may come after us.
  facts.xwayland_keeps_above = xwayland != nullptr && window_manager_keeps_above(xwayland);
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
