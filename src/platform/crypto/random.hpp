// Bytes from the system's cryptographically secure generator (OpenSSL's RAND_bytes), for values an
// attacker must not guess: transaction IDs, tokens, keys.
//
//   std::array<std::uint8_t, 12> id;
//   if (!crypto::fill_random(id)) return;   // the generator failed: make nothing guessable instead
#pragma once

#include <cstdint>
#include <span>

namespace palvony::crypto {

// Fills `bytes`; false when the generator could not, in which case their content is unspecified.
bool fill_random(std::span<std::uint8_t> bytes);

}  // namespace palvony::crypto
