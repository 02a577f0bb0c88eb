// Which failed loads of a top frame the program hears about, from the engine's network error
// ("net::ERR_CONNECTION_REFUSED"): a page that could not be reached, not a load that was
// cancelled on purpose.
#pragma once

#include <optional>
#include <string_view>

#include "platform/load_failure_reasons.hpp"

namespace palvony::platform::chromium {

// The reason for a failed document load, or none for a cancellation (a newer load, a stop, a
// request the shell refused).
std::optional<std::string_view> load_failure_reason(std::string_view error_text);

}  // namespace palvony::platform::chromium
