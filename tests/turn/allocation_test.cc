#include "turn/allocation.hpp"

#include <gtest/gtest.h>

namespace palvony::turn {
namespace {

using namespace std::chrono_literals;

const TimePoint kNow{std::chrono::hours(1)};
const udp::endpoint kClient(asio::ip::make_address("127.0.0.1"), 50000);

udp::endpoint peer(const char* address, std::uint16_t port) {
  return udp::endpoint(asio::ip::make_address(address), port);
}

Allocation make_allocation() {
  return Allocation(FiveTuple{kClient, 0}, nullptr, peer("203.0.113.1", 49160), "user", {}, kNow + 600s);
}

TEST(Allocation, PermissionsAreByAddressAndExpire) {
  Allocation allocation = make_allocation();
  EXPECT_FALSE(allocation.permits(asio::ip::make_address("198.51.100.7"), kNow));
  allocation.add_permission(asio::ip::make_address("198.51.100.7"), kNow + 300s);
  EXPECT_TRUE(allocation.permits(asio::ip::make_address("198.51.100.7"), kNow + 299s));
  EXPECT_FALSE(allocation.permits(asio::ip::make_address("198.51.100.7"), kNow + 300s));
  EXPECT_FALSE(allocation.permits(asio::ip::make_address("198.51.100.8"), kNow));
  // Refreshing moves the expiry instead of adding a second entry.
  allocation.add_permission(asio::ip::make_address("198.51.100.7"), kNow + 400s);
  EXPECT_EQ(allocation.permission_count(), 1u);
  EXPECT_TRUE(allocation.permits(asio::ip::make_address("198.51.100.7"), kNow + 399s));
  allocation.prune(kNow + 400s);
  EXPECT_EQ(allocation.permission_count(), 0u);
}

TEST(Allocation, PermissionTableIsBounded) {
  Allocation allocation = make_allocation();
  for (std::uint32_t i = 0; i < Allocation::kMaxPermissions; ++i) {
    allocation.add_permission(asio::ip::address_v4(0x0A000000 + i), kNow + 300s);
  }
  EXPECT_FALSE(allocation.can_add_permission(asio::ip::make_address("192.0.2.1")));
  EXPECT_TRUE(allocation.can_add_permission(asio::ip::address_v4(0x0A000000)));
}

TEST(Allocation, ChannelBindingRules) {
  struct Case {
    const char* name;
    std::uint16_t number;
    udp::endpoint peer;
    std::chrono::seconds at;
    Allocation::BindCheck check;
  };
  // 0x4000 is bound to 198.51.100.7:5000 until kNow + 600 s.
  const Case cases[] = {
      {"refresh of the same pair", 0x4000, peer("198.51.100.7", 5000), 10s, Allocation::BindCheck::Allowed},
      {"number taken by another peer", 0x4000, peer("198.51.100.7", 5001), 10s, Allocation::BindCheck::ChannelTaken},
      {"peer bound to another number", 0x4001, peer("198.51.100.7", 5000), 10s, Allocation::BindCheck::PeerTaken},
      {"another pair", 0x4001, peer("198.51.100.7", 5001), 10s, Allocation::BindCheck::Allowed},
      {"number free once expired", 0x4000, peer("198.51.100.8", 5000), 600s, Allocation::BindCheck::Allowed},
      {"peer free once expired", 0x7FFF, peer("198.51.100.7", 5000), 600s, Allocation::BindCheck::Allowed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Allocation allocation = make_allocation();
    allocation.bind_channel(0x4000, peer("198.51.100.7", 5000), kNow + 600s);
    EXPECT_EQ(allocation.check_bind(c.number, c.peer, kNow + c.at), c.check);
  }
}

TEST(Allocation, ChannelLookupSkipsExpiredBindings) {
  Allocation allocation = make_allocation();
  allocation.bind_channel(0x4000, peer("198.51.100.7", 5000), kNow + 10s);
  ASSERT_NE(allocation.channel_by_number(0x4000, kNow), nullptr);
  EXPECT_EQ(allocation.channel_by_peer(peer("198.51.100.7", 5000), kNow)->number, 0x4000);
  EXPECT_EQ(allocation.channel_by_peer(peer("198.51.100.7", 5001), kNow), nullptr);
  // After expiry the number is rebound to another peer; the old peer is then unbound.
  allocation.bind_channel(0x4000, peer("198.51.100.9", 6000), kNow + 700s);
  EXPECT_EQ(allocation.channel_by_peer(peer("198.51.100.7", 5000), kNow + 20s), nullptr);
  EXPECT_EQ(allocation.channel_by_number(0x4000, kNow + 20s)->peer, peer("198.51.100.9", 6000));
  EXPECT_EQ(allocation.channel_count(), 1u);
}

TEST(FiveTuple, HashAndEqualityUseAddressPortAndListener) {
  const FiveTupleHash hash;
  const FiveTuple a{kClient, 0};
  const FiveTuple same{peer("127.0.0.1", 50000), 0};
  EXPECT_EQ(a, same);
  EXPECT_EQ(hash(a), hash(same));
  EXPECT_NE(a, (FiveTuple{peer("127.0.0.1", 50001), 0}));
  EXPECT_NE(a, (FiveTuple{kClient, 1}));
  EXPECT_NE(a, (FiveTuple{peer("127.0.0.2", 50000), 0}));
}

}  // namespace
}  // namespace palvony::turn
