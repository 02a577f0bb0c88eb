// The whole relay path with real traffic: the node in a network namespace of the test, heartbeating
// to the loopback test service; coturn's turnutils_uclient and turnutils_peer in a second namespace
// joined by a veth pair, both of them lease peers. Every address exists only inside these
// namespaces, and no route leads out of them.
//
// turnutils_uclient sends payloads that start with its message counter (little-endian), not
// media, and the node never skips its relayable-packet test. So the test relies on that counter:
// messages 128 to 191 of every 256 start with a byte of the RTP range and are relayed both ways,
// the others are dropped on the relay socket. The client's own count of echoes received shows it.

#include <ctime>
#include <regex>
#include <sstream>
#include <thread>

#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "relay/relay_port_allocator.hpp"
#include "service_fixture.hpp"
#include "turn_credentials.hpp"

namespace palvony::relay {
namespace {

using namespace std::chrono_literals;
namespace ip = boost::asio::ip;

constexpr std::string_view kNodeIp = "11.0.0.1";
constexpr std::string_view kClientIp = "11.0.0.2";
constexpr std::string_view kPeerIp = "11.0.0.3";
constexpr int kPeerPort = 3480;
constexpr int kMessageLength = 100;


bool udp_port_free(std::uint16_t port) {
  boost::asio::io_context io;
  ip::udp::socket socket(io);
  boost::system::error_code error;
  socket.open(ip::udp::v4(), error);
  if (!error) socket.bind({ip::address_v4::any(), port}, error);
  return !error;
}

// The last number uclient printed after `label`, e.g. "tot_recv_msgs=64".
std::optional<long> reported(const std::string& output, const std::string& label) {
  const std::regex pattern(label + R"(\s*[=:~]?\s*(\d+))");
  std::optional<long> last;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), pattern); it != std::sregex_iterator(); ++it) {
    last = std::stol((*it)[1]);
  }
  return last;
}

// Only uclient's summary lines, for failure messages: the rest of its output may show credentials.
std::string summary(const std::string& output) {
  std::string lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.find("tot_") != std::string::npos || line.find("Total") != std::string::npos) lines += line + "\n";
  }
  return lines;
}

class RelayTrafficTest : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    set_up({}, 500ms);
    if (IsSkipped()) return;
    peers = std::make_unique<testing::PeerNamespace>(std::string(kNodeIp) + "/24",
                                                     std::vector<std::string>{std::string(kClientIp) + "/24",
                                                                              std::string(kPeerIp) + "/24"});
    ASSERT_TRUE(peers->ready());
    echo = std::make_unique<testing::ChildProcess>(
        peers->inside({"turnutils_peer", "-L", std::string(kPeerIp), "-p", std::to_string(kPeerPort)}));
  }
  void TearDown() override {
    if (harness) harness->shutdown();
    echo.reset();
    peers.reset();
  }

  std::unique_ptr<testing::ChildProcess> client(int messages, int interval_ms) {
    const std::string username = std::to_string(std::time(nullptr) + 300) + ":node:peer";
    return std::make_unique<testing::ChildProcess>(peers->inside({
        "turnutils_uclient", "-L", std::string(kClientIp), "-e", std::string(kPeerIp), "-r",
        std::to_string(kPeerPort), "-p", std::to_string(kPort), "-u", username, "-w",
        testing::turn_password(testing::kTurnSecret, username), "-n", std::to_string(messages), "-l",
        std::to_string(kMessageLength), "-z", std::to_string(interval_ms), "-c", "-X", std::string(kNodeIp)}));
  }

  void serve(std::vector<std::string> lease_peers) {
    service->set_routes(routes(lease(std::string(kNodeIp), std::move(lease_peers))));
  }

  std::unique_ptr<testing::PeerNamespace> peers;
  std::unique_ptr<testing::ChildProcess> echo;
};

TEST_F(RelayTrafficTest, RelaysBothWaysCountsItAndCutsOffAClientThatLeavesTheLease) {
  serve({std::string(kClientIp), std::string(kPeerIp)});
  ASSERT_EQ(harness->start(testing::start_arguments(relay_token(), std::string(kNodeIp), 10, kPort)), "null");
  ASSERT_EQ(harness->wait_for_state("running"), "running");

  // 256 messages, 5 ms apart, numbered in their first byte: the 64 numbered 128 to 191 look like
  // RTP, the 44 numbered 20 to 63 like DTLS.
  constexpr int kRelayable = 64 + 44;
  auto first = client(256, 5);
  std::uint64_t most_allocations = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (first->running() && std::chrono::steady_clock::now() < deadline) {
    most_allocations = std::max(most_allocations, harness->node.status().allocations);
    (void)first->wait(20ms);
  }
  ASSERT_TRUE(first->wait(1s));
  const std::string output = first->output();
  SCOPED_TRACE(summary(output));
  EXPECT_EQ(reported(output, "tot_send_msgs"), 256);
  EXPECT_EQ(reported(output, "tot_recv_msgs"), kRelayable);
  EXPECT_EQ(reported(output, "tot_recv_bytes"), kRelayable * kMessageLength);
  EXPECT_GE(most_allocations, 1u);
  const auto status = harness->node.status();
  EXPECT_EQ(status.state, "running");
  // Each relayed message is counted as the node sends it on: to the peer, and back to the client
  // in ChannelData (4 bytes more); the dropped ones not at all.
  EXPECT_EQ(status.bytes, static_cast<std::uint64_t>(kRelayable * (kMessageLength + kMessageLength + 4)));

  // A second client keeps sending while the next lease drops its address.
  auto second = client(3000, 5);
  const auto before = harness->node.policy_slot->get();
  const auto sending_deadline = std::chrono::steady_clock::now() + 10s;
  while (harness->node.status().bytes <= status.bytes + 8u * kMessageLength &&
         std::chrono::steady_clock::now() < sending_deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(harness->node.status().bytes, status.bytes + 8u * kMessageLength) ;
  serve({std::string(kPeerIp)});
  const auto cut_deadline = std::chrono::steady_clock::now() + 2 * harness->services->heartbeat_period + 1s;
  while (harness->node.policy_slot->get() == before && std::chrono::steady_clock::now() < cut_deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_NE(harness->node.policy_slot->get(), before);
  EXPECT_FALSE(before->admits(ip::make_address(kClientIp)));
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(second->running());
  EXPECT_EQ(harness->status(), R"({"allocations":0,"bytes":0,"state":"running"})");
  second->end();

  EXPECT_EQ(harness->stop(), "null");
  EXPECT_TRUE(udp_port_free(kPort));
  for (std::uint16_t port = kFirstRelayPort; port <= kLastRelayPort; ++port) {
    SCOPED_TRACE(port);
    EXPECT_TRUE(udp_port_free(port));
  }
  EXPECT_EQ(harness->status(), R"({"allocations":0,"bytes":0,"state":"stopped"})");
}

}  // namespace
}  // namespace palvony::relay
