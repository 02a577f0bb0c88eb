#include "platform/chromium/first_window.hpp"

#include <algorithm>

namespace palvony::platform::chromium {

FirstWindowBounds fit_first_window(Size size, std::optional<Point> position, std::optional<ScreenArea> area) {
  if (!area || area->size.width <= 0 || area->size.height <= 0) return {size, position};
  const Size fitted{std::min(size.width, area->size.width), std::min(size.height, area->size.height)};
  const Point& corner = area->origin;
  if (position) {
    return {fitted, Point{std::clamp(position->x, corner.x, corner.x + area->size.width - fitted.width),
                          std::clamp(position->y, corner.y, corner.y + area->size.height - fitted.height)}};
  }
  if (fitted == size) return {size, std::nullopt};
  return {fitted, corner};
}

}  // namespace palvony::platform::chromium
