// Where the engine's first window opens, which the engine is told at launch: the size (and
// position) it asks for, fitted in the monitor's work area, so that a small screen shows all of it.
//
//   auto bounds = fit_first_window({1200, 800}, std::nullopt, ScreenArea{{0, 0}, {1024, 768}});
//   // bounds.size == {1024, 768}, bounds.position == Point{0, 0}
#pragma once

#include <optional>

#include "platform/shell.hpp"

namespace palvony::platform::chromium {

struct FirstWindowBounds {
  Size size;
  std::optional<Point> position;  // none: where the engine and the window manager put it
  bool operator==(const FirstWindowBounds&) const = default;
};

// A side longer than the area's is cut to it; a window placed partly outside the area is moved
// inside, and one without a position that had to be cut goes to the area's corner (the engine's
// own placement would leave part of it outside). Without an area, what was asked for.
FirstWindowBounds fit_first_window(Size size, std::optional<Point> position, std::optional<ScreenArea> area);

}  // namespace palvony::platform::chromium
