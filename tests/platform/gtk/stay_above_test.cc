#include "platform/gtk/stay_above.hpp"

#include <gtest/gtest.h>

namespace palvony::platform::gtk {
namespace {

TEST(ChooseStayAbove, ByTheDisplaysTheProcessHas) {
  struct Case {
    StayAboveFacts facts;
    StayAbove method;
  };
  const Case cases[] = {
      // An X11 session: the window manager keeps it above, whatever else there is.
      {{.wayland_session = false, .xwayland_keeps_above = false, .layer_shell = false}, StayAbove::KeepAbove},
      {{.wayland_session = false, .xwayland_keeps_above = true, .layer_shell = true}, StayAbove::KeepAbove},
      // GNOME (no layer-shell) and KDE (both): a window on XWayland, which stays a window.
      {{.wayland_session = true, .xwayland_keeps_above = true, .layer_shell = false}, StayAbove::XwaylandKeepAbove},
      {{.wayland_session = true, .xwayland_keeps_above = true, .layer_shell = true}, StayAbove::XwaylandKeepAbove},
      // wlroots (its XWayland window manager ignores keep-above), or no XWayland: a layer surface.
      {{.wayland_session = true, .xwayland_keeps_above = false, .layer_shell = true}, StayAbove::LayerShell},
      // Neither: an ordinary Wayland window.
      {{.wayland_session = true, .xwayland_keeps_above = false, .layer_shell = false}, StayAbove::Ordinary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "wayland " << c.facts.wayland_session << ", xwayland keeps above "
                                    << c.facts.xwayland_keeps_above << ", layer shell " << c.facts.layer_shell);
    EXPECT_EQ(choose_stay_above(c.facts), c.method);
  }
}

}  // namespace
}  // namespace palvony::platform::gtk
