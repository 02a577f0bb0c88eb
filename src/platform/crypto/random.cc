#include "platform/crypto/random.hpp"

#include <limits>

#include <openssl/rand.h>

namespace palvony::crypto {

bool fill_random(std::span<std::uint8_t> bytes) {
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
  return RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1;
}

}  // namespace palvony::crypto
