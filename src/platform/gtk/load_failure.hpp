// Which failed loads of a top frame the program hears about, and the short reason it is told:
// a page that could not be reached, not a load that was cancelled on purpose.
#pragma once

#include <optional>
#include <string_view>

#include <glib.h>

#include "platform/load_failure_reasons.hpp"

namespace palvony::platform::gtk {

// The reason for a load-failed error, or none for a cancellation (a newer load, a stop, a
// navigation refused by policy) or a download.
std::optional<std::string_view> load_failure_reason(const GError* error);

}  // namespace palvony::platform::gtk
