// How a window asked to stay above the others (the call window) is made to, on the display the
// program runs on.
//
//   const StayAboveFacts facts = probe_stay_above(xwayland);   // on the main thread
//   switch (choose_stay_above(facts)) { ... }
//
// GTK 3's keep-above reaches only an X11 window manager: for a native Wayland window it does
// nothing on any compositor. On a Wayland session the shell therefore puts such a window on the
// XWayland display when that display's window manager honours keep-above (mutter and KWin list
// _NET_WM_STATE_ABOVE; the wlroots one does not), else makes it an overlay layer surface where the
// compositor has the layer-shell protocol (wlroots compositors, KWin), else leaves it an ordinary
// window. An X11 window comes first because it stays a window: decorated, movable and resizable
// by the user, where a layer surface sits where the program put it.
#pragma once

#include <gtk/gtk.h>

namespace palvony::platform::gtk {

enum class StayAbove {
  KeepAbove,          // an X11 session: the window manager's keep-above
  XwaylandKeepAbove,  // a Wayland session: an X11 window on the XWayland display, kept above
  LayerShell,         // a Wayland session: an overlay layer surface
  Ordinary,           // a Wayland session without either: nothing keeps the window above
};

struct StayAboveFacts {
  bool wayland_session = false;      // GDK's default display is a Wayland one
  bool xwayland_keeps_above = false;  // an XWayland display was opened and its WM lists keep-above
  bool layer_shell = false;          // the compositor offers zwlr_layer_shell_v1 (asked only when
                                     // the XWayland display will not do)
};

StayAbove choose_stay_above(const StayAboveFacts& facts);

// The facts of this process's displays. On a Wayland session it opens the XWayland display named
// by DISPLAY once and keeps it in `xwayland` (left null when there is none to open); later calls
// reuse it. Main thread only.
StayAboveFacts probe_stay_above(GdkDisplay*& xwayland);

// Before the window is realised: moves it to the XWayland display, or makes it a layer surface
// anchored at `x`, `y` from the output's top-left corner, as `method` says. Keep-above itself
// stays the caller's (gtk_window_set_keep_above), for the methods that use it.
void prepare_stay_above(GtkWindow* window, StayAbove method, GdkDisplay* xwayland, int x, int y,
                        const char* layer_namespace);

}  // namespace palvony::platform::gtk
