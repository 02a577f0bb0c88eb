// The web side's module: the program loads it with the first window of the GTK shell, and with it
// WebKitGTK. It exports the maker and the build it belongs to; everything it links stays its own.
#include <type_traits>

#include "platform/gtk/gtk_shell_private.hpp"
#include "platform/gtk/web_layer_maker.hpp"

extern "C" __attribute__((visibility("default"))) palvony::platform::gtk::WebLayer* palvony_gtk_make_web_layer(
    palvony::platform::gtk::ShellState* state) {
  return palvony::platform::gtk::make_web_layer(state);
}

// The module's own build, which its build defines (a module built for a test may claim another).
extern "C" __attribute__((visibility("default"))) const char* palvony_gtk_web_layer_build() {
  return PALVONY_BUILD_IDENTITY;
}

// The entry points have the types the program looks them up as.
static_assert(std::is_same_v<decltype(&palvony_gtk_make_web_layer), palvony::platform::gtk::WebLayerMaker>);
static_assert(std::is_same_v<decltype(&palvony_gtk_web_layer_build), palvony::platform::gtk::WebLayerBuild>);
