// The web side's maker, for the code that links the web side in and for its module's entry point.
#pragma once

#include "platform/gtk/gtk_shell.hpp"

namespace palvony::platform::gtk {

WebLayer* make_web_layer(ShellState* state);

}  // namespace palvony::platform::gtk
