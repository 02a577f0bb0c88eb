#pragma once

namespace palvony::testing {

// Sends the X window `window` a window manager's close request; false without a display.
bool send_close_request(unsigned long window);

}  // namespace palvony::testing
