#include "turn/nonce.hpp"

#include <cstring>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "turn/stun_integrity.hpp"

namespace palvony::turn {

namespace {

constexpr char kHex[] = "0123456789abcdef";

std::uint64_t seconds_of(std::chrono::steady_clock::time_point instant) {
  const auto count = std::chrono::duration_cast<std::chrono::seconds>(instant.time_since_epoch()).count();
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

NonceIssuer::NonceIssuer(std::chrono::seconds lifetime) : m_lifetime(lifetime) {
  if (RAND_bytes(m_secret.data(), static_cast<int>(m_secret.size())) != 1) {
    throw std::runtime_error("no entropy for the nonce secret");
  }
}

std::array<std::uint8_t, 8> NonceIssuer::tag(std::uint64_t expiry, const boost::asio::ip::udp::endpoint& client) const {
  std::uint8_t expiry_bytes[8];
  for (int i = 0; i < 8; ++i) expiry_bytes[i] = static_cast<std::uint8_t>(expiry >> (56 - 8 * i));
  // The address as 16 bytes (IPv4 mapped) and the port: the raw sockaddr may carry padding.
  const auto ip = client.address();
  const auto address = ip.is_v4() ? boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, ip.to_v4()).to_bytes()
                                  : ip.to_v6().to_bytes();
  const std::uint8_t port[2] = {static_cast<std::uint8_t>(client.port() >> 8), static_cast<std::uint8_t>(client.port())};
  const stun::Sha1Digest digest = stun::hmac_sha1(
      m_secret, {std::span<const std::uint8_t>(expiry_bytes), std::span<const std::uint8_t>(address), port});
  std::array<std::uint8_t, 8> result;
  std::memcpy(result.data(), digest.data(), result.size());
  return result;
}

NonceIssuer::Nonce NonceIssuer::issue(std::chrono::steady_clock::time_point now,
                                      const boost::asio::ip::udp::endpoint& client) const {
  const std::uint64_t expiry = seconds_of(now) + static_cast<std::uint64_t>(m_lifetime.count());
  const auto mac = tag(expiry, client);
  Nonce nonce;
  for (int i = 0; i < 16; ++i) nonce[i] = kHex[(expiry >> (60 - 4 * i)) & 0xF];
  for (int i = 0; i < 8; ++i) {
    nonce[16 + 2 * i] = kHex[mac[i] >> 4];
    nonce[17 + 2 * i] = kHex[mac[i] & 0xF];
  }
  return nonce;
}

bool NonceIssuer::is_valid(std::string_view nonce, std::chrono::steady_clock::time_point now,
                           const boost::asio::ip::udp::endpoint& client) const {
  if (nonce.size() != kSize) return false;
  std::uint64_t expiry = 0;
  for (int i = 0; i < 16; ++i) {
    const int v = hex_value(nonce[i]);
    if (v < 0) return false;
    expiry = (expiry << 4) | static_cast<std::uint64_t>(v);
  }
  std::array<std::uint8_t, 8> carried;
  for (int i = 0; i < 8; ++i) {
    const int high = hex_value(nonce[16 + 2 * i]);
    const int low = hex_value(nonce[17 + 2 * i]);
    if (high < 0 || low < 0) return false;
    carried[i] = static_cast<std::uint8_t>((high << 4) | low);
  }
  const auto expected = tag(expiry, client);
  if (CRYPTO_memcmp(expected.data(), carried.data(), carried.size()) != 0) return false;
  return seconds_of(now) < expiry;
}

}  // namespace palvony::turn
