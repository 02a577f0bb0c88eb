#include "turn/stun_attributes.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/hex.hpp"

namespace palvony::turn::stun {
namespace {

using palvony::testing::from_hex;

constexpr TransactionId kId = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

std::string show(const std::optional<udp::endpoint>& endpoint) {
  if (!endpoint) return "none";
  std::string address = endpoint->address().to_string();
  if (endpoint->address().is_v6()) address = "[" + address + "]";
  return address + ":" + std::to_string(endpoint->port());
}

TEST(StunAttributes, AddressValues) {
  struct Case {
    const char* value;
    const char* xor_address;
    const char* plain_address;
  };
  constexpr Case cases[] = {
      {"0001 a147 e112a643", "192.0.2.1:32853", "225.18.166.67:41287"},
      {"0002 a147 0113a9fa a5d3f179 bc25f4b5 bed2b9d9", "[2001:db8:1234:5678:11:2233:4455:6677]:32853",
       "[113:a9fa:a5d3:f179:bc25:f4b5:bed2:b9d9]:41287"},
      // The reserved first byte is ignored.
      {"ff01 a147 e112a643", "192.0.2.1:32853", "225.18.166.67:41287"},
      {"0003 a147 e112a643", "none", "none"},
      {"0001 a147 e112a6", "none", "none"},
      {"0001 a147 e112a643 00", "none", "none"},
      {"0002 a147 e112a643", "none", "none"},
      {"0001 a1", "none", "none"},
      {"", "none", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto value = from_hex(c.value);
    EXPECT_EQ(show(read_xor_address(value, kId)), c.xor_address);
    EXPECT_EQ(show(read_address(value)), c.plain_address);
  }
}

TEST(StunAttributes, FixedSizeValues) {
  EXPECT_EQ(read_uint32(from_hex("00000258")), 600u);
  EXPECT_EQ(read_uint32(from_hex("000002")), std::nullopt);
  EXPECT_EQ(read_uint32(from_hex("0000025800")), std::nullopt);
  EXPECT_EQ(read_channel_number(from_hex("40000000")), 0x4000);
  EXPECT_EQ(read_channel_number(from_hex("7fffffff")), 0x7FFF);
  EXPECT_EQ(read_channel_number(from_hex("4000")), std::nullopt);
  EXPECT_EQ(read_requested_transport(from_hex("11000000")), 17);
  EXPECT_EQ(read_requested_transport(from_hex("06000000")), 6);
  EXPECT_EQ(read_requested_transport(from_hex("11")), std::nullopt);
  EXPECT_EQ(read_requested_address_family(from_hex("02000000")), 2);
  EXPECT_EQ(read_requested_address_family(from_hex("0200")), std::nullopt);
  EXPECT_EQ(read_even_port(from_hex("80")), true);
  EXPECT_EQ(read_even_port(from_hex("00")), false);
  EXPECT_EQ(read_even_port(from_hex("7f")), false);
  EXPECT_EQ(read_even_port(from_hex("")), std::nullopt);
  EXPECT_EQ(read_even_port(from_hex("80000000")), std::nullopt);
}

TEST(StunAttributes, ErrorCodes) {
  struct Case {
    const char* value;
    int code;  // 0: refused
    const char* reason;
  };
  constexpr Case cases[] = {
      {"00000426 5374616c65204e6f6e6365", 438, "Stale Nonce"},
      {"00000401", 401, ""},
      {"00000508 78", 508, "x"},
      // Only the low three bits of the class byte count: 0x05 of 0xfd gives 501.
      {"0000fd01", 501, ""},
      {"0000ff01", 0, ""},
      {"00000264", 0, ""},
      {"00000700", 0, ""},
      {"000004", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto value = from_hex(c.value);
    const auto error = read_error_code(value);
    if (c.code == 0) {
      EXPECT_FALSE(error.has_value());
      continue;
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, c.code);
    EXPECT_EQ(error->reason, c.reason);
  }
}

TEST(StunAttributes, TextValuesHaveLimits) {
  const std::vector<std::uint8_t> name(513, 'a');
  EXPECT_EQ(read_text(name, kMaxUsername)->size(), 513u);
  const std::vector<std::uint8_t> longer(514, 'a');
  EXPECT_EQ(read_text(longer, kMaxUsername), std::nullopt);
  EXPECT_EQ(read_text({}, kMaxRealm), std::string_view());
}

TEST(StunAttributes, ListsUnknownRequiredAttributesOnce) {
  // USERNAME (known), 0x0024 twice, 0x8029 (optional), 0x7fff.
  const auto bytes = from_hex(
      "0001 0020 2112a442 000000000000000000000000"
      "00060001 61000000 00240004 00000000 00240000 80290004 00000000 7fff0000");
  const auto message = StunMessage::parse(bytes);
  ASSERT_TRUE(message.has_value());
  std::array<std::uint16_t, 8> unknown;
  ASSERT_EQ(unknown_required_attributes(*message, unknown), 2u);
  EXPECT_EQ(unknown[0], 0x0024);
  EXPECT_EQ(unknown[1], 0x7fff);
  std::array<std::uint16_t, 1> one;
  EXPECT_EQ(unknown_required_attributes(*message, one), 1u);
}

}  // namespace
}  // namespace palvony::turn::stun
