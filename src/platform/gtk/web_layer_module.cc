// The web side's module: the program loads it with the first window of the GTK shell, and with it
// WebKitGTK. Its one exported symbol is the maker; everything it links stays its own.
#include <type_traits>

#include "platform/gtk/gtk_shell_private.hpp"
#include "platform/gtk/web_layer_maker.hpp"

extern "C" __attribute__((visibility("default"))) palvony::platform::gtk::WebLayer* palvony_gtk_make_web_layer(
    palvony::platform::gtk::ShellState* state) {
  return palvony::platform::gtk::make_web_layer(state);
}

// The entry point has the type the program looks it up as.
static_assert(std::is_same_v<decltype(&palvony_gtk_make_web_layer), palvony::platform::gtk::WebLayerMaker>);
