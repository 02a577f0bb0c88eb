// Asks a window to close as a window manager does: WM_DELETE_WINDOW through WM_PROTOCOLS. Kept
// apart from the tests, whose headers do not mix with Xlib's macros.
#include "close_request.hpp"

#include <X11/Xlib.h>

namespace palvony::testing {

bool send_close_request(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = window;
  close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(display, window, False, NoEventMask, &close) != 0;
  XFlush(display);
  XCloseDisplay(display);
  return sent;
}

}  // namespace palvony::testing
