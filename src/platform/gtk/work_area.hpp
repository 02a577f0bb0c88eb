// The part of the screen that windows may take: the primary monitor's work area as GDK knows it
// (the monitor less the desktop's panels), for placing windows of another shell.
//
//   auto area = platform::gtk::monitor_work_area();   // main thread, once GTK is initialised
#pragma once

#include <optional>

#include "platform/shell.hpp"

namespace palvony::platform::gtk {

// The primary monitor's, else the first monitor's; none without a display.
std::optional<ScreenArea> monitor_work_area();

}  // namespace palvony::platform::gtk
