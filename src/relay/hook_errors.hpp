// The English texts that the TURN hooks raise. They stay inside the TURN server, which answers its
// client as the protocol prescribes; none of them reaches the user.
#pragma once

#include <string_view>

namespace palvony::relay::hook_errors {

// Authentication.
inline constexpr std::string_view kUnauthorizedPeer = "unauthorized peer";
inline constexpr std::string_view kInvalidUsername = "invalid username";
inline constexpr std::string_view kExpiredCredentials = "expired credentials";
inline constexpr std::string_view kPolicyUnavailable = "policy unavailable";
// OpenSSL could not provide HMAC-SHA1 or MD5 (a FIPS-only provider set).
inline constexpr std::string_view kCredentialUnavailable = "credential derivation unavailable";

// Sockets.
inline constexpr std::string_view kConnectedSocketsDisabled = "connected sockets disabled";
inline constexpr std::string_view kRelayStopped = "relay stopped";
inline constexpr std::string_view kRelayClosed = "relay closed";

}  // namespace palvony::relay::hook_errors
