// Nonces of the long-term credential mechanism (RFC 5389 section 10.2). A nonce is stateless: its
// expiry and an HMAC over that expiry and the client's address, keyed with a secret of this server,
// so the server keeps no table of the nonces it handed out.
//
//   NonceIssuer nonces(std::chrono::seconds(600));
//   auto nonce = nonces.issue(clock.steady_now(), client);   // 32 hexadecimal characters
//   nonces.is_valid(text, clock.steady_now(), client);        // false once expired: 438
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

#include <boost/asio/ip/udp.hpp>

namespace palvony::turn {

class NonceIssuer {
 public:
  static constexpr std::size_t kSize = 32;
  using Nonce = std::array<char, kSize>;

  // The secret comes from the system's entropy source.
  explicit NonceIssuer(std::chrono::seconds lifetime);

  Nonce issue(std::chrono::steady_clock::time_point now, const boost::asio::ip::udp::endpoint& client) const;
  // True for a nonce this issuer made for `client` that has not expired at `now`.
  bool is_valid(std::string_view nonce, std::chrono::steady_clock::time_point now,
                const boost::asio::ip::udp::endpoint& client) const;

 private:
  std::array<std::uint8_t, 8> tag(std::uint64_t expiry, const boost::asio::ip::udp::endpoint& client) const;

  std::chrono::seconds m_lifetime;
  std::array<std::uint8_t, 32> m_secret{};
};

inline std::string_view as_text(const NonceIssuer::Nonce& nonce) { return std::string_view(nonce.data(), nonce.size()); }

}  // namespace palvony::turn
