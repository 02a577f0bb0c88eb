// The server's error texts and the TURN error codes with their RFC reason phrases.
#pragma once

#include <string_view>

namespace palvony::turn {

// Why TurnServer::create failed (besides a generator's own validate() text).
inline constexpr std::string_view kNoRealm = "realm missing";
inline constexpr std::string_view kNoListener = "no listener";
// Answered when either half of a listener is null. The check runs for the whole list before the
// first validate() call, which goes through the generator pointer.
inline constexpr std::string_view kListenerIncomplete = "listener without socket or relay address generator";
inline constexpr std::string_view kNoAuthHandler = "authentication handler missing";
// One text for five lifetimes. The maximum needs no zero check of its own: it must reach the
// default, which is already positive. A default of 600 with a maximum of 300 ends here.
inline constexpr std::string_view kBadLifetimes = "lifetimes must be positive and the maximum at least the default";
// Equal ends pass, so 49160 to 49160 is a range of one port.
inline constexpr std::string_view kBadPortRange = "candidate port range is empty";

// Errors of UdpPacketSocket.
inline constexpr std::string_view kSocketClosed = "socket closed";

// STUN and TURN error codes (RFC 5389 section 15.6, RFC 5766 section 15, RFC 8656 section 19).
enum class ErrorCode : int {
  // STUN sends the hundreds digit apart from the rest: 437 travels as class 4 and number 37.
  BadRequest = 400,
  Unauthorized = 401,
  Forbidden = 403,
  UnknownAttribute = 420,
  AllocationMismatch = 437,
  StaleNonce = 438,
  AddressFamilyNotSupported = 440,
  WrongCredentials = 441,
  UnsupportedTransportProtocol = 442,
  PeerAddressFamilyMismatch = 443,
  AllocationQuotaReached = 486,
  ServerError = 500,
  InsufficientCapacity = 508,
};

// The switch has no default, so a compiler can warn about an enumerator added without a phrase.
// The views refer to string literals and stay valid for the whole run.
constexpr std::string_view reason_phrase(ErrorCode code) {
  switch (code) {
    case ErrorCode::BadRequest: return "Bad Request";
    case ErrorCode::Unauthorized: return "Unauthorized";
    case ErrorCode::Forbidden: return "Forbidden";
    case ErrorCode::UnknownAttribute: return "Unknown Attribute";
    case ErrorCode::AllocationMismatch: return "Allocation Mismatch";
    case ErrorCode::StaleNonce: return "Stale Nonce";
    case ErrorCode::AddressFamilyNotSupported: return "Address Family not Supported";
    case ErrorCode::WrongCredentials: return "Wrong Credentials";
    case ErrorCode::UnsupportedTransportProtocol: return "Unsupported Transport Protocol";
    case ErrorCode::PeerAddressFamilyMismatch: return "Peer Address Family Mismatch";
    case ErrorCode::AllocationQuotaReached: return "Allocation Quota Reached";
    case ErrorCode::ServerError: return "Server Error";
    case ErrorCode::InsufficientCapacity: return "Insufficient Capacity";
  }
  // Reached just by a number cast to ErrorCode that matches no enumerator.
  return "Error";
}

}  // namespace palvony::turn
