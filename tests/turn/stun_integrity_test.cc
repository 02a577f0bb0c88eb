#include "turn/stun_integrity.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/hex.hpp"
#include "rfc5769_vectors.hpp"

namespace palvony::turn::stun {
namespace {

using palvony::testing::from_hex;
using palvony::testing::spaced_hex;

std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

constexpr std::string_view kShortTermPassword = "VOkJxbRl1RmTxUk/WvJxBt";

struct VectorCase {
  const char* name;
  const char* message;
  bool long_term;
  FingerprintCheck fingerprint;
};

TEST(StunIntegrity, Rfc5769VectorsVerify) {
  constexpr VectorCase cases[] = {
      {"2.1 request", turn::testing::kRfc5769Request, false, FingerprintCheck::Valid},
      {"2.2 IPv4 response", turn::testing::kRfc5769ResponseIpv4, false, FingerprintCheck::Valid},
      {"2.3 IPv6 response", turn::testing::kRfc5769ResponseIpv6, false, FingerprintCheck::Valid},
      {"2.4 long-term request", turn::testing::kRfc5769LongTermRequest, true, FingerprintCheck::Absent},
  };
  const auto long_term = long_term_key(turn::testing::kRfc5769LongTermUsername, "example.org", "TheMatrIX");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = from_hex(c.message);
    const auto message = StunMessage::parse(bytes);
    ASSERT_TRUE(message.has_value());
    const std::span<const std::uint8_t> key =
        c.long_term ? std::span<const std::uint8_t>(long_term) : text_bytes(kShortTermPassword);
    EXPECT_TRUE(check_message_integrity(*message, key));
    EXPECT_FALSE(check_message_integrity(*message, text_bytes("VOkJxbRl1RmTxUk/WvJxBT")));
    EXPECT_EQ(check_fingerprint(*message), c.fingerprint);

    // One changed bit in the covered part breaks both checks.
    auto damaged = bytes;
    damaged[21] ^= 0x01;
    const auto changed = StunMessage::parse(damaged);
    ASSERT_TRUE(changed.has_value());
    EXPECT_FALSE(check_message_integrity(*changed, key));
    if (c.fingerprint == FingerprintCheck::Valid) {
      EXPECT_EQ(check_fingerprint(*changed), FingerprintCheck::Invalid);
    }
  }
}

TEST(StunIntegrity, WriterReproducesTheLongTermVector) {
  const TransactionId id = {0x78, 0xad, 0x34, 0x33, 0xc6, 0xad, 0x72, 0xc0, 0x29, 0xda, 0x41, 0x2e};
  const auto key = long_term_key(turn::testing::kRfc5769LongTermUsername, "example.org", "TheMatrIX");
  std::array<std::uint8_t, 256> buffer;
  StunWriter writer(buffer, message_type(Method::Binding, MessageClass::Request), id);
  writer.add_text(Attribute::Username, turn::testing::kRfc5769LongTermUsername)
      .add_text(Attribute::Nonce, "f//499k954d6OL34oL9FSTvy64sA")
      .add_text(Attribute::Realm, "example.org")
      .add_message_integrity(key);
  ASSERT_TRUE(writer.ok());
  EXPECT_EQ(spaced_hex(writer.bytes()), spaced_hex(from_hex(turn::testing::kRfc5769LongTermRequest)));
}

TEST(StunIntegrity, WrittenFingerprintAndIntegrityVerify) {
  const TransactionId id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::array<std::uint8_t, 16> key = {0xde, 0xad, 0xbe, 0xef};
  std::array<std::uint8_t, 128> buffer;
  StunWriter writer(buffer, message_type(Method::Refresh, MessageClass::SuccessResponse), id);
  writer.add_u32(Attribute::Lifetime, 600).add_message_integrity(key).add_fingerprint();
  ASSERT_TRUE(writer.ok());
  const auto message = StunMessage::parse(writer.bytes());
  ASSERT_TRUE(message.has_value());
  EXPECT_TRUE(check_message_integrity(*message, key));
  EXPECT_EQ(check_fingerprint(*message), FingerprintCheck::Valid);
}

TEST(StunIntegrity, LongTermKeyIsMd5OfTheJoinedText) {
  // MD5("user:realm:pass"), computed with md5sum.
  const auto key = long_term_key("user", "realm", "pass");
  EXPECT_EQ(spaced_hex(key), spaced_hex(from_hex("8493fbc53ba582fb4c044c456bdc40eb")));
}

TEST(StunIntegrity, Crc32MatchesTheCheckValue) {
  // The CRC-32 check value of "123456789".
  EXPECT_EQ(crc32(text_bytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(crc32(text_bytes("56789"), crc32(text_bytes("1234"))), 0xCBF43926u);
}

}  // namespace
}  // namespace palvony::turn::stun
