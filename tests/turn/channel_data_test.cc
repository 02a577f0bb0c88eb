#include "turn/channel_data.hpp"

#include <gtest/gtest.h>

#include "support/hex.hpp"

namespace palvony::turn {
namespace {

using palvony::testing::from_hex;
using palvony::testing::spaced_hex;

TEST(ChannelData, ParsesTheFraming) {
  struct Case {
    const char* datagram;
    int number;  // -1: refused
    const char* data;
  };
  constexpr Case cases[] = {
      {"4000 0004 01020304", 0x4000, "01 02 03 04"},
      {"7fff 0000", 0x7FFF, ""},
      {"4001 0003 010203 00", 0x4001, "01 02 03"},
      {"4ffe 0001 aa 000000 ffff", 0x4FFE, "aa"},
      {"3fff 0000", -1, ""},
      {"8000 0000", -1, ""},
      {"4000 0005 01020304", -1, ""},
      {"4000 00", -1, ""},
      {"", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.datagram);
    const auto bytes = from_hex(c.datagram);
    const auto parsed = parse_channel_data(bytes);
    if (c.number < 0) {
      EXPECT_FALSE(parsed.has_value());
      continue;
    }
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->number, c.number);
    EXPECT_EQ(spaced_hex(parsed->data), c.data);
  }
}

TEST(ChannelData, WritesTheHeader) {
  std::uint8_t header[4];
  write_channel_data_header(header, 0x7ABC, 1200);
  EXPECT_EQ(spaced_hex(header), "7a bc 04 b0");
}

TEST(ChannelData, ClassifiesByFirstByte) {
  struct Case {
    std::uint8_t first;
    DatagramKind kind;
  };
  constexpr Case cases[] = {
      {0x00, DatagramKind::Stun},        {0x01, DatagramKind::Stun},         {0x3F, DatagramKind::Stun},
      {0x40, DatagramKind::ChannelData}, {0x7F, DatagramKind::ChannelData},  {0x80, DatagramKind::Other},
      {0x16, DatagramKind::Stun},        {0xFF, DatagramKind::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.first));
    EXPECT_EQ(classify(c.first), c.kind);
  }
}

}  // namespace
}  // namespace palvony::turn
