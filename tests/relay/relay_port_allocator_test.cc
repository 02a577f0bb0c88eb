#include "relay/relay_port_allocator.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_clock.hpp"

namespace palvony::relay {
namespace {

using namespace std::chrono_literals;

// Whether every port from `first` to `last` can be bound on 0.0.0.0 right now: other programs on
// the machine may hold some, and then the test cannot tell its own failures from theirs.
bool ports_free(std::uint16_t first, std::uint16_t last) {
  asio::io_context context;
  for (std::uint32_t port = first; port <= last; ++port) {
    udp::socket probe(context);
    boost::system::error_code error;
    probe.open(udp::v4(), error);
    if (!error) probe.bind(udp::endpoint(asio::ip::address_v4::any(), static_cast<std::uint16_t>(port)), error);
    if (error) return false;
  }
  return true;
}

class RelayPortAllocatorTest : public ::testing::Test {
 protected:
  core::Expected<turn::RelayAllocation, turn::AllocationError> allocate(std::uint16_t port, bool ipv4 = true) {
    return allocator.allocate(context.get_executor(), ipv4, port);
  }

  asio::io_context context;
  testing::FakeClock clock;
  std::shared_ptr<RelayPolicy> policy = std::make_shared<RelayPolicy>(
      "secret", std::vector{asio::ip::make_address("203.0.113.7")}, 1'000'000, 30s, clock);
  const asio::ip::address_v4 external = asio::ip::make_address_v4("198.51.100.4");
  RelayPortAllocator allocator{policy, external};
};

TEST_F(RelayPortAllocatorTest, RefusesIpv6AndPortsOutsideTheRange) {
  EXPECT_TRUE(allocator.validate());
  struct Case {
    bool ipv4;
    std::uint16_t port;
  };
  constexpr Case kCases[] = {{false, 0}, {false, 49160}, {true, 50000}, {true, 49159}, {true, 49201}, {true, 3478}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.port);
    const auto allocation = allocate(c.port, c.ipv4);
    ASSERT_FALSE(allocation);
    EXPECT_EQ(allocation.error(), turn::AllocationError::port_refused);
  }
  EXPECT_EQ(policy->allocations(), 0u);
}

TEST_F(RelayPortAllocatorTest, PortZeroTakesTheLowestFreePort) {
  if (!ports_free(49160, 49161)) GTEST_SKIP() << "ports 49160-49161 are busy on this machine";
  const auto first = allocate(0);
  ASSERT_TRUE(first) << static_cast<int>(first.error());
  const auto second = allocate(0);  // 49160 is held by the first
  ASSERT_TRUE(second) << static_cast<int>(second.error());

  EXPECT_EQ(first->relayed_address, udp::endpoint(external, 49160));
  EXPECT_EQ(second->relayed_address, udp::endpoint(external, 49161));
  EXPECT_EQ(first->socket->local_endpoint(), udp::endpoint(asio::ip::address_v4::any(), 49160));
  EXPECT_TRUE(std::dynamic_pointer_cast<GatedSocket>(first->socket)->is_relay());
  EXPECT_EQ(policy->allocations(), 2u);
}

TEST_F(RelayPortAllocatorTest, RequestedPortIsTriedAlone) {
  if (!ports_free(49199, 49199)) GTEST_SKIP() << "port 49199 is busy on this machine";
  {
    udp::socket occupant(context, udp::endpoint(asio::ip::address_v4::any(), 49199));
    const auto busy = allocate(49199);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), turn::AllocationError::no_port);
    EXPECT_EQ(policy->allocations(), 0u);
  }
  const auto allocation = allocate(49199);
  ASSERT_TRUE(allocation) << static_cast<int>(allocation.error());
  EXPECT_EQ(allocation->relayed_address, udp::endpoint(external, 49199));
}

TEST_F(RelayPortAllocatorTest, QuotaOfFortyThenRelease) {
  if (!ports_free(49160, 49200)) GTEST_SKIP() << "some of ports 49160-49200 are busy on this machine";
  std::vector<turn::RelayAllocation> held;
  for (int i = 0; i < 40; ++i) {
    auto allocation = allocate(0);
    if (!allocation && allocation.error() == turn::AllocationError::no_port) {
      GTEST_SKIP() << "another program took a relay port during the test";
    }
    ASSERT_TRUE(allocation) << static_cast<int>(allocation.error());
    held.push_back(std::move(allocation).value());
  }
  // Port 49200 is still free: the quota refuses, not the range.
  const auto over = allocate(0);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), turn::AllocationError::quota);
  EXPECT_EQ(policy->allocations(), 40u);

  const auto freed_port = held[7].relayed_address.port();
  held.erase(held.begin() + 7);  // the TURN server discards one relay socket
  EXPECT_EQ(policy->allocations(), 39u);
  const auto next = allocate(0);
  ASSERT_TRUE(next) << static_cast<int>(next.error());
  EXPECT_EQ(next->relayed_address.port(), freed_port);
  EXPECT_EQ(policy->allocations(), 40u);
}

TEST_F(RelayPortAllocatorTest, ExhaustedRangeGivesBackTheCount) {
  if (!ports_free(49160, 49161)) GTEST_SKIP() << "ports 49160-49161 are busy on this machine";
  RelayPortAllocator narrow(policy, external, {.first_port = 49160, .last_port = 49161});
  const auto first = narrow.allocate(context.get_executor(), true, 0);
  const auto second = narrow.allocate(context.get_executor(), true, 0);
  ASSERT_TRUE(first && second);
  const auto third = narrow.allocate(context.get_executor(), true, 0);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), turn::AllocationError::no_port);
  EXPECT_EQ(policy->allocations(), 2u);
}

}  // namespace
}  // namespace palvony::relay
