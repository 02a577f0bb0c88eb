/*
 * Runs fit_first_window over a table of wanted sizes, optional positions and optional work areas.
 * A window that already fits and asks for no position must come back without one, while a cut
 * window must come back with a position inside the area.
 */
#include "platform/chromium/first_window.hpp"

#include <gtest/gtest.h>

namespace palvony::platform::chromium {
namespace {

TEST(FirstWindow, FitsTheWorkArea) {
  const ScreenArea small{{0, 0}, {1024, 768}};
  const ScreenArea panel_on_top{{0, 32}, {1280, 992}};
  struct Case {
    const char* name;
    Size size;
    std::optional<Point> position;
    std::optional<ScreenArea> area;
    FirstWindowBounds expected;
  };
  // For the position past the edge, x becomes 1024 - 400 = 624 and y becomes 768 - 300 = 468. One
  // cut side is enough to set both coordinates: 1200 fits in 1280, but 1100 is cut to 992, so the
  // window goes to the area's origin, 0,32.
  const Case cases[] = {
      {"no area known", {1200, 800}, std::nullopt, std::nullopt, {{1200, 800}, std::nullopt}},
      {"an empty area", {1200, 800}, std::nullopt, ScreenArea{{0, 0}, {0, 0}}, {{1200, 800}, std::nullopt}},
      {"fits: left where the engine puts it", {1200, 800}, std::nullopt, panel_on_top, {{1200, 800}, std::nullopt}},
      {"exactly the area", {1024, 768}, std::nullopt, small, {{1024, 768}, std::nullopt}},
      {"both sides cut, to the corner", {1200, 800}, std::nullopt, small, {{1024, 768}, Point{0, 0}}},
      {"one side cut, below the panel", {1200, 1100}, std::nullopt, panel_on_top, {{1200, 992}, Point{0, 32}}},
      {"a position inside is kept", {400, 300}, Point{20, 40}, small, {{400, 300}, Point{20, 40}}},
      {"a position past the edge moves in", {400, 300}, Point{900, 600}, small, {{400, 300}, Point{624, 468}}},
      {"a position above the panel moves below it", {400, 300}, Point{-50, 0}, panel_on_top, {{400, 300}, Point{0, 32}}},
      {"cut and moved", {1200, 800}, Point{10, 10}, small, {{1024, 768}, Point{0, 0}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto bounds = fit_first_window(test.size, test.position, test.area);
    EXPECT_EQ(bounds.size, test.expected.size);
    // Compares optionals, so an absent position does not equal Point{0, 0}.
    EXPECT_EQ(bounds.position, test.expected.position);
  }
}

}  // namespace
}  // namespace palvony::platform::chromium
