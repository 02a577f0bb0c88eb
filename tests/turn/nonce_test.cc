#include "turn/nonce.hpp"

#include <gtest/gtest.h>

#include <string>

namespace palvony::turn {
namespace {

using namespace std::chrono_literals;
using udp = boost::asio::ip::udp;

const udp::endpoint kClient(boost::asio::ip::make_address("127.0.0.1"), 40000);
const std::chrono::steady_clock::time_point kStart{std::chrono::hours(5)};

TEST(NonceIssuer, AcceptsItsNonceUntilItExpires) {
  const NonceIssuer nonces(600s);
  const auto nonce = nonces.issue(kStart, kClient);
  const std::string text(as_text(nonce));
  EXPECT_EQ(text.size(), 32u);
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(nonces.is_valid(text, kStart, kClient));
  EXPECT_TRUE(nonces.is_valid(text, kStart + 599s, kClient));
  EXPECT_FALSE(nonces.is_valid(text, kStart + 600s, kClient));
}

TEST(NonceIssuer, RefusesOtherNonces) {
  const NonceIssuer nonces(600s);
  const std::string text(as_text(nonces.issue(kStart, kClient)));
  const udp::endpoint other_port(kClient.address(), 40001);
  const udp::endpoint other_address(boost::asio::ip::make_address("127.0.0.2"), 40000);
  EXPECT_FALSE(nonces.is_valid(text, kStart, other_port));
  EXPECT_FALSE(nonces.is_valid(text, kStart, other_address));
  // Another server's nonce, an extended expiry, a changed tag, and texts of the wrong form.
  const NonceIssuer other(600s);
  EXPECT_FALSE(other.is_valid(text, kStart, kClient));
  std::string later = text;
  later[15] = later[15] == 'f' ? 'e' : 'f';
  EXPECT_FALSE(nonces.is_valid(later, kStart, kClient));
  std::string tag = text;
  tag[31] = tag[31] == '0' ? '1' : '0';
  EXPECT_FALSE(nonces.is_valid(tag, kStart, kClient));
  EXPECT_FALSE(nonces.is_valid(text.substr(0, 31), kStart, kClient));
  EXPECT_FALSE(nonces.is_valid(text + "0", kStart, kClient));
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper != text) {
    EXPECT_FALSE(nonces.is_valid(upper, kStart, kClient));
  }
  EXPECT_FALSE(nonces.is_valid("", kStart, kClient));
}

}  // namespace
}  // namespace palvony::turn
