// The two checksums of STUN messages: MESSAGE-INTEGRITY, an HMAC-SHA1 keyed with the long-term
// credential key (RFC 5389 section 15.4), and FINGERPRINT, a CRC-32 (section 15.5).
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "turn/stun_message.hpp"

namespace palvony::turn::stun {

using Sha1Digest = std::array<std::uint8_t, 20>;

// HMAC-SHA1 (RFC 2104) of the concatenated parts.
Sha1Digest hmac_sha1(std::span<const std::uint8_t> key, std::initializer_list<std::span<const std::uint8_t>> parts);

// CRC-32 as in ISO 3309 / zlib, continuing from `crc` (0 to start).
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

// MD5(username ":" realm ":" password), the long-term credential key (RFC 5389 section 15.4).
std::array<std::uint8_t, 16> long_term_key(std::string_view username, std::string_view realm,
                                           std::string_view password);

// True when the message has a MESSAGE-INTEGRITY attribute whose HMAC matches `key`.
bool check_message_integrity(const StunMessage& message, std::span<const std::uint8_t> key);

enum class FingerprintCheck { Absent, Valid, Invalid };
FingerprintCheck check_fingerprint(const StunMessage& message);

}  // namespace palvony::turn::stun
