// Real traffic through turn-harness on loopback, as the relay node gates it (no --any-payload): a
// flood above the lease's limit is cut to the limit, not to zero, and a paced media session keeps
// its datagrams while garbage floods the listening port. Arrivals are timed by the kernel.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "harness_process.hpp"
#include "relay_load.hpp"

namespace palvony::turn {
namespace {

using namespace std::chrono_literals;
using testing::HarnessProcess;

constexpr std::string_view kSecret = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr double kOverhead = 64;  // what the lease charges per datagram besides its payload
const asio::ip::address kLoopback = asio::ip::make_address("127.0.0.1");

class HarnessTrafficTest : public ::testing::Test {
 protected:
  void start(std::uint64_t max_bps, const std::string& relay_ports) {
    auto started = testing::start_harness_process(TURN_HARNESS_PATH, kSecret,
                                                  {"--peer", "127.0.0.1", "--max-bps", std::to_string(max_bps),
                                                   "--relay-ports", relay_ports});
    ASSERT_TRUE(started.has_value()) << "turn-harness did not get ready";
    harness.emplace(std::move(*started));
    server = udp::endpoint(kLoopback, harness->port);
  }

  void TearDown() override {
    if (!harness) return;
    harness->process.signal(SIGTERM);
    EXPECT_EQ(harness->process.wait(5s), 0);
  }

  asio::io_context io;
  std::optional<HarnessProcess> harness;
  udp::endpoint server;
};

TEST_F(HarnessTrafficTest, AFloodIsDeliveredAtTheLimit) {
  constexpr std::size_t kPayload = 1200;
  constexpr double kSeconds = 4;
  struct Case {
    std::uint64_t max_bps;
    double offered;  // times the limit
    const char* relay_ports;
  };
  const Case cases[] = {
      {1'000'000, 2, "50700-50709"},
      {1'000'000, 5, "50710-50719"},
      {10'000'000, 2, "50720-50729"},
      {10'000'000, 5, "50730-50739"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.max_bps) + " bit/s, offered " + std::to_string(c.offered) + "x");
    start(c.max_bps, c.relay_ports);
    auto client = testing::load_socket(io, udp::endpoint(kLoopback, 0));
    auto peer = testing::load_socket(io, udp::endpoint(kLoopback, 0));
    ASSERT_EQ(testing::open_channel(client, server, kSecret, peer.local_endpoint()), 0);
    testing::ArrivalRecorder recorder(peer);
    const auto datagram = testing::rtp_channel_data(kPayload);
    const double limit = static_cast<double>(c.max_bps);
    const double per_second = c.offered * limit / ((kPayload + kOverhead) * 8);
    std::atomic<bool> stop{false};
    const double start_at = testing::wall_seconds();
    const std::uint64_t sent = testing::send_paced(client, server, datagram, per_second, kSeconds, stop);
    std::this_thread::sleep_for(100ms);
    const auto arrivals = recorder.stop();
    ASSERT_GT(sent, static_cast<std::uint64_t>(0.9 * per_second * kSeconds));
    const auto rate = testing::delivered_rate(arrivals, start_at, kSeconds, kOverhead);
    EXPECT_GE(rate.steady_bps, 0.90 * limit);
    // At most the limit, as the peer sees it: the span's ends are timed at the peer, not where the
    // bucket is, and the bucket may hold up to a datagram's tokens when the span opens. Half a
    // percent (15 ms over the span) is left for that.
    EXPECT_LE(rate.steady_bps, 1.005 * limit);
    EXPECT_LE(rate.peak_bps, 1.05 * limit);
    TearDown();
    harness.reset();
  }
}

TEST_F(HarnessTrafficTest, APacedSessionKeepsItsDatagramsUnderAGarbageFlood) {
  constexpr std::size_t kPayload = 160;
  constexpr double kSessionRate = 50;
  constexpr double kSeconds = 4;
  struct Case {
    std::uint64_t max_bps;
    const char* relay_ports;
  };
  for (const Case& c : {Case{1'000'000, "50740-50749"}, Case{10'000'000, "50750-50759"}}) {
    SCOPED_TRACE(std::to_string(c.max_bps) + " bit/s");
    start(c.max_bps, c.relay_ports);
    auto client = testing::load_socket(io, udp::endpoint(kLoopback, 0));
    auto peer = testing::load_socket(io, udp::endpoint(kLoopback, 0));
    auto flooder = testing::load_socket(io, udp::endpoint(kLoopback, 0));
    ASSERT_EQ(testing::open_channel(client, server, kSecret, peer.local_endpoint()), 0);
    testing::ArrivalRecorder recorder(peer);
    // Three times the limit of 1200-byte datagrams that are neither STUN nor ChannelData, from
    // another port of the same peer address.
    const std::vector<std::uint8_t> garbage(1200, 0xFF);
    const double garbage_rate = 3.0 * static_cast<double>(c.max_bps) / (garbage.size() * 8);
    std::atomic<bool> stop{false};
    std::thread flood([&] { testing::send_paced(flooder, server, garbage, garbage_rate, kSeconds + 1, stop); });
    std::this_thread::sleep_for(500ms);
    const std::uint64_t sent =
        testing::send_paced(client, server, testing::rtp_channel_data(kPayload), kSessionRate, kSeconds, stop);
    // A Binding request on the flooded port is answered too.
    const auto binding = testing::exchange_blocking(client, server, testing::make_request(stun::Method::Binding));
    stop = true;
    flood.join();
    std::this_thread::sleep_for(100ms);
    const auto arrivals = recorder.stop();
    ASSERT_GE(sent, static_cast<std::uint64_t>(kSessionRate * kSeconds) - 1);
    EXPECT_GE(static_cast<double>(arrivals.size()), 0.99 * static_cast<double>(sent)) << arrivals.size() << " of " << sent;
    ASSERT_TRUE(binding.has_value());
    EXPECT_EQ(binding->mapped, client.local_endpoint());
    TearDown();
    harness.reset();
  }
}

// RFC 5766 section 9: a peer outside the lease is refused at the protocol level.
TEST_F(HarnessTrafficTest, ChannelsToPeersOutsideTheLeaseAreForbidden) {
  start(1'000'000, "50760-50769");
  auto client = testing::load_socket(io, udp::endpoint(kLoopback, 0));
  EXPECT_EQ(testing::open_channel(client, server, kSecret, udp::endpoint(asio::ip::make_address("127.0.0.2"), 5000)),
            403);
}

}  // namespace
}  // namespace palvony::turn
