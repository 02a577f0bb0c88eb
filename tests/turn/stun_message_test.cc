#include "turn/stun_message.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/hex.hpp"
#include "turn/stun_attributes.hpp"
#include "rfc5769_vectors.hpp"
#include "turn/stun_attributes.hpp"

namespace palvony::turn::stun {
namespace {

using palvony::testing::from_hex;
using palvony::testing::spaced_hex;

constexpr TransactionId kVectorId = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

std::string text_of(const StunMessage& message, Attribute type) {
  const auto value = message.find_value(type);
  if (!value) return "<absent>";
  return std::string(reinterpret_cast<const char*>(value->data()), value->size());
}

TEST(StunMessage, ReadsTheRfc5769Request) {
  const auto bytes = from_hex(turn::testing::kRfc5769Request);
  const auto message = StunMessage::parse(bytes);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->method(), 0x001);
  EXPECT_EQ(message->message_class(), MessageClass::Request);
  EXPECT_TRUE(message->is(Method::Binding, MessageClass::Request));
  EXPECT_EQ(spaced_hex(message->transaction_id()), spaced_hex(kVectorId));
  EXPECT_EQ(text_of(*message, Attribute::Software), "STUN test client");
  EXPECT_EQ(text_of(*message, Attribute::Username), "evtj:h6vY");
  ASSERT_EQ(message->attributes().size(), 6u);
  // PRIORITY (0x0024) is comprehension-required and unknown here; ICE-CONTROLLED (0x8029) is optional.
  std::array<std::uint16_t, 4> unknown;
  ASSERT_EQ(unknown_required_attributes(*message, unknown), 1u);
  EXPECT_EQ(unknown[0], 0x0024);
}

TEST(StunMessage, ReadsTheRfc5769MappedAddresses) {
  struct Case {
    const char* message;
    const char* address;
  };
  constexpr Case cases[] = {
      {turn::testing::kRfc5769ResponseIpv4, "192.0.2.1"},
      {turn::testing::kRfc5769ResponseIpv6, "2001:db8:1234:5678:11:2233:4455:6677"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto bytes = from_hex(c.message);
    const auto message = StunMessage::parse(bytes);
    ASSERT_TRUE(message.has_value());
    EXPECT_TRUE(message->is(Method::Binding, MessageClass::SuccessResponse));
    EXPECT_EQ(text_of(*message, Attribute::Software), "test vector");
    const auto value = message->find_value(Attribute::XorMappedAddress);
    ASSERT_TRUE(value.has_value());
    const auto mapped = read_xor_address(*value, message->transaction_id());
    ASSERT_TRUE(mapped.has_value());
    EXPECT_EQ(mapped->address().to_string(), c.address);
    EXPECT_EQ(mapped->port(), 32853);
  }
}

TEST(StunMessage, MessageTypesEncodeClassAndMethod) {
  struct Case {
    Method method;
    MessageClass message_class;
    std::uint16_t type;
  };
  constexpr Case cases[] = {
      {Method::Binding, MessageClass::Request, 0x0001},
      {Method::Binding, MessageClass::SuccessResponse, 0x0101},
      {Method::Binding, MessageClass::ErrorResponse, 0x0111},
      {Method::Allocate, MessageClass::Request, 0x0003},
      {Method::Allocate, MessageClass::SuccessResponse, 0x0103},
      {Method::Allocate, MessageClass::ErrorResponse, 0x0113},
      {Method::Refresh, MessageClass::Request, 0x0004},
      {Method::Send, MessageClass::Indication, 0x0016},
      {Method::Data, MessageClass::Indication, 0x0017},
      {Method::CreatePermission, MessageClass::Request, 0x0008},
      {Method::ChannelBind, MessageClass::SuccessResponse, 0x0109},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(message_type(c.method, c.message_class), c.type);
    std::vector<std::uint8_t> bytes = from_hex("0000 0000 2112a442 000000000000000000000000");
    bytes[0] = static_cast<std::uint8_t>(c.type >> 8);
    bytes[1] = static_cast<std::uint8_t>(c.type);
    const auto message = StunMessage::parse(bytes);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->method(), static_cast<std::uint16_t>(c.method));
    EXPECT_EQ(message->message_class(), c.message_class);
  }
}

struct MalformedCase {
  const char* name;
  const char* datagram;
  ParseError error;
};

TEST(StunMessage, RefusesMalformedDatagrams) {
  constexpr MalformedCase cases[] = {
      {"empty", "", ParseError::TooShort},
      {"19 bytes", "0001 0000 2112a442 0000000000000000000000", ParseError::TooShort},
      {"ChannelData", "4000 0000 2112a442 000000000000000000000000", ParseError::NotStun},
      {"RTP", "8000 0000 2112a442 000000000000000000000000", ParseError::NotStun},
      {"no magic cookie", "0001 0000 2112a443 000000000000000000000000", ParseError::BadMagicCookie},
      {"length not a multiple of 4", "0001 0002 2112a442 000000000000000000000000 0000", ParseError::BadLength},
      {"length past the end", "0001 0008 2112a442 000000000000000000000000 80220000", ParseError::BadLength},
      {"bytes after the message", "0001 0000 2112a442 000000000000000000000000 00000000", ParseError::BadLength},
      {"value past the end", "0001 0008 2112a442 000000000000000000000000 00060005 61626364",
       ParseError::TruncatedAttribute},
      {"second value past the end", "0001 0010 2112a442 000000000000000000000000 00060001 61000000 00140009 62636465",
       ParseError::TruncatedAttribute},
      {"length 0xFFFF", "0001 0004 2112a442 000000000000000000000000 0006ffff", ParseError::TruncatedAttribute},
      {"attribute after FINGERPRINT",
       "0001 0010 2112a442 000000000000000000000000 80280004 00000000 00060001 61000000",
       ParseError::FingerprintNotLast},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = from_hex(c.datagram);
    const auto message = StunMessage::parse(bytes);
    ASSERT_FALSE(message.has_value());
    EXPECT_EQ(message.error(), c.error);
  }
}

TEST(StunMessage, BoundsTheAttributeCount) {
  for (std::size_t count : {StunMessage::kMaxAttributes, StunMessage::kMaxAttributes + 1}) {
    SCOPED_TRACE(count);
    std::vector<std::uint8_t> bytes = from_hex("0001 0000 2112a442 000000000000000000000000");
    for (std::size_t i = 0; i < count; ++i) {
      for (std::uint8_t b : {0x80, 0x22, 0x00, 0x00}) bytes.push_back(b);
    }
    bytes[2] = static_cast<std::uint8_t>((count * 4) >> 8);
    bytes[3] = static_cast<std::uint8_t>(count * 4);
    const auto message = StunMessage::parse(bytes);
    if (count == StunMessage::kMaxAttributes) {
      ASSERT_TRUE(message.has_value());
      EXPECT_EQ(message->attributes().size(), count);
    } else {
      ASSERT_FALSE(message.has_value());
      EXPECT_EQ(message.error(), ParseError::TooManyAttributes);
    }
  }
}

TEST(StunMessage, IgnoresAttributesAfterMessageIntegrityButFingerprint) {
  // USERNAME "a", MESSAGE-INTEGRITY, REALM "b" (ignored), FINGERPRINT.
  const auto bytes = from_hex(
      "0001 0030 2112a442 000000000000000000000000"
      "00060001 61000000"
      "00080014 0000000000000000000000000000000000000000"
      "00140001 62000000"
      "80280004 00000000");
  const auto message = StunMessage::parse(bytes);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->attributes().size(), 3u);
  EXPECT_EQ(text_of(*message, Attribute::Username), "a");
  EXPECT_EQ(text_of(*message, Attribute::Realm), "<absent>");
  EXPECT_NE(message->find(Attribute::Fingerprint), nullptr);
}

struct WrittenCase {
  const char* name;
  void (*write)(StunWriter&);
  const char* attributes;  // the bytes after the 20-byte header
};

TEST(StunWriter, WritesAttributesByteForByte) {
  constexpr WrittenCase cases[] = {
      {"XOR-MAPPED-ADDRESS IPv4",
       [](StunWriter& w) {
         w.add_xor_address(Attribute::XorMappedAddress,
                           udp::endpoint(boost::asio::ip::make_address("192.0.2.1"), 32853));
       },
       "0020 0008 0001 a147 e112a643"},
      {"XOR-MAPPED-ADDRESS IPv6",
       [](StunWriter& w) {
         w.add_xor_address(Attribute::XorMappedAddress,
                           udp::endpoint(boost::asio::ip::make_address("2001:db8:1234:5678:11:2233:4455:6677"), 32853));
       },
       "0020 0014 0002 a147 0113a9fa a5d3f179 bc25f4b5 bed2b9d9"},
      {"IPv4-mapped IPv6 is written as IPv4",
       [](StunWriter& w) {
         w.add_xor_address(Attribute::XorPeerAddress,
                           udp::endpoint(boost::asio::ip::make_address("::ffff:192.0.2.1"), 32853));
       },
       "0012 0008 0001 a147 e112a643"},
      {"ERROR-CODE 438", [](StunWriter& w) { w.add_error_code(438, "Stale Nonce"); },
       "0009 000f 00000426 5374616c65204e6f6e6365 00"},
      {"ERROR-CODE 508", [](StunWriter& w) { w.add_error_code(508, ""); }, "0009 0004 00000508"},
      {"UNKNOWN-ATTRIBUTES",
       [](StunWriter& w) {
         const std::uint16_t types[] = {0x0024, 0x7fff, 0x0030};
         w.add_unknown_attributes(types);
       },
       "000a 0006 0024 7fff 0030 0000"},
      {"LIFETIME", [](StunWriter& w) { w.add_u32(Attribute::Lifetime, 3600); }, "000d 0004 00000e10"},
      {"REALM padded with zeros", [](StunWriter& w) { w.add_text(Attribute::Realm, "palvony-relay"); },
       "0014 000d 70616c766f6e792d72656c6179 000000"},
      {"empty DONT-FRAGMENT", [](StunWriter& w) { w.add(Attribute::DontFragment, {}); }, "001a 0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::uint8_t, 128> buffer;
    StunWriter writer(buffer, message_type(Method::Binding, MessageClass::SuccessResponse), kVectorId);
    c.write(writer);
    ASSERT_TRUE(writer.ok());
    const auto expected_body = from_hex(c.attributes);
    auto expected = from_hex("0101 0000 2112a442 b7e7a701bc34d686fa87dfae");
    expected[3] = static_cast<std::uint8_t>(expected_body.size());
    expected.insert(expected.end(), expected_body.begin(), expected_body.end());
    EXPECT_EQ(spaced_hex(writer.bytes()), spaced_hex(expected));
  }
}

TEST(StunWriter, FailsWhenTheBufferIsFull) {
  std::array<std::uint8_t, 28> buffer;
  StunWriter writer(buffer, message_type(Method::Binding, MessageClass::Request), kVectorId);
  writer.add_u32(Attribute::Lifetime, 1);
  EXPECT_TRUE(writer.ok());
  writer.add_u32(Attribute::Lifetime, 2);
  EXPECT_FALSE(writer.ok());
  EXPECT_TRUE(writer.bytes().empty());
  // Stays failed even when the next attribute would fit.
  writer.add(Attribute::DontFragment, {});
  EXPECT_FALSE(writer.ok());
}

}  // namespace
}  // namespace palvony::turn::stun
