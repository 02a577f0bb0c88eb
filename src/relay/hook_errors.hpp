// The English texts of the relay's authentication hook and gated sockets. The TURN server does not
// read them (a refused authentication answers 401 whatever its text); none of them reaches the user.
#pragma once

#include <string_view>

namespace palvony::relay::hook_errors {

// Authentication.
inline constexpr std::string_view kUnauthorizedPeer = "unauthorized peer";
inline constexpr std::string_view kInvalidUsername = "invalid username";
inline constexpr std::string_view kExpiredCredentials = "expired credentials";
// OpenSSL could not provide HMAC-SHA1 or MD5 (a FIPS-only provider set).
inline constexpr std::string_view kCredentialUnavailable = "credential derivation unavailable";

// Sockets.
inline constexpr std::string_view kRelayStopped = "relay stopped";
inline constexpr std::string_view kRelayClosed = "relay closed";

}  // namespace palvony::relay::hook_errors
