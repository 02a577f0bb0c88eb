#include "platform/gtk/work_area.hpp"

#include <gdk/gdk.h>

namespace palvony::platform::gtk {

std::optional<ScreenArea> monitor_work_area() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  // Wayland names no primary monitor.
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return ScreenArea{{area.x, area.y}, {area.width, area.height}};
}

}  // namespace palvony::platform::gtk
