// Typed readers of the STUN and TURN attribute values that the server understands. Each answers
// nullopt for a value of the wrong size or an unknown family; the writers live in StunWriter.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "turn/stun_message.hpp"

namespace palvony::turn::stun {

// RFC 5766 section 14.7: REQUESTED-TRANSPORT carries an IANA protocol number.
inline constexpr std::uint8_t kTransportUdp = 17;
// RFC 6156 / RFC 8656 section 18.1: REQUESTED-ADDRESS-FAMILY values.
inline constexpr std::uint8_t kFamilyIpv4 = 0x01;
inline constexpr std::uint8_t kFamilyIpv6 = 0x02;

// RFC 5389 section 15: limits on the text attributes, in bytes.
inline constexpr std::size_t kMaxUsername = 513;
inline constexpr std::size_t kMaxRealm = 763;
inline constexpr std::size_t kMaxNonce = 763;

// XOR-MAPPED-ADDRESS, XOR-PEER-ADDRESS, XOR-RELAYED-ADDRESS (RFC 5389 section 15.2).
std::optional<udp::endpoint> read_xor_address(std::span<const std::uint8_t> value,
                                              std::span<const std::uint8_t, 12> transaction_id);
// MAPPED-ADDRESS (RFC 5389 section 15.1).
std::optional<udp::endpoint> read_address(std::span<const std::uint8_t> value);
// USERNAME, REALM, NONCE, SOFTWARE: the bytes as text when within `limit`.
std::optional<std::string_view> read_text(std::span<const std::uint8_t> value, std::size_t limit);
// LIFETIME and the other 32-bit values.
std::optional<std::uint32_t> read_uint32(std::span<const std::uint8_t> value);
// CHANNEL-NUMBER (RFC 5766 section 14.1): the number, without checking its range.
std::optional<std::uint16_t> read_channel_number(std::span<const std::uint8_t> value);
// REQUESTED-TRANSPORT (RFC 5766 section 14.7): the protocol number.
std::optional<std::uint8_t> read_requested_transport(std::span<const std::uint8_t> value);
// REQUESTED-ADDRESS-FAMILY (RFC 8656 section 18.1): the family byte.
std::optional<std::uint8_t> read_requested_address_family(std::span<const std::uint8_t> value);
// EVEN-PORT (RFC 5766 section 14.6): true when the R bit asks to reserve the next port.
std::optional<bool> read_even_port(std::span<const std::uint8_t> value);

struct ErrorCodeValue {
  int code = 0;
  std::string_view reason;
};
// ERROR-CODE (RFC 5389 section 15.6).
std::optional<ErrorCodeValue> read_error_code(std::span<const std::uint8_t> value);

// The comprehension-required attributes of a message that is_known_attribute() does not know, at
// most `out.size()` of them; answers how many were written.
std::size_t unknown_required_attributes(const StunMessage& message, std::span<std::uint16_t> out);

}  // namespace palvony::turn::stun
