// Which web module the program loads: the real files, the module of this build and one that
// claims another build, as the program would find them after an upgrade.
#include <gtest/gtest.h>

#include "platform/gtk/gtk_shell.hpp"

namespace palvony::platform::gtk {
namespace {

TEST(WebLayerLoader, LoadsOnlyTheModuleOfItsOwnBuild) {
  auto own = load_web_layer_file(PALVONY_WEB_MODULE);
  ASSERT_TRUE(own) << own.error().reason;
  EXPECT_NE(*own, nullptr);

  const std::string other = PALVONY_OTHER_BUILD_WEB_MODULE;
  auto refused = load_web_layer_file(other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().problem, WebLayerProblem::OtherBuild);
  EXPECT_EQ(refused.error().reason, "the GTK shell's web module " + other +
                                         " is of build another-build, not of this program's build " PALVONY_THIS_BUILD);

  auto missing = load_web_layer_file("/nonexistent/libpalvony-gtk-web.so");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().problem, WebLayerProblem::Unavailable);
}

}  // namespace
}  // namespace palvony::platform::gtk
