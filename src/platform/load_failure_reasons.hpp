// The short reasons a window's load-failed handler is told when its top frame's page could not be
// reached, whichever engine shows it.
#pragma once

#include <string_view>

namespace palvony::platform {

inline constexpr std::string_view kFailureNetwork = "network";  // refused, unreachable, reset
inline constexpr std::string_view kFailureDns = "dns";
inline constexpr std::string_view kFailureTls = "tls";
inline constexpr std::string_view kFailureTimeout = "timeout";
inline constexpr std::string_view kFailureCrashed = "crashed";  // its page crashed twice in a row
inline constexpr std::string_view kFailureOther = "error";

}  // namespace palvony::platform
