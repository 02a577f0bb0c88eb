// The relay node with the real HTTPS client against the loopback test service: heartbeats, leases
// with and without peers, a busy TURN port and a stop during a slow answer.
#include <array>
#include <thread>

#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include "relay/messages.hpp"
#include "service_fixture.hpp"

namespace palvony::relay {
namespace {

using namespace std::chrono_literals;
namespace ip = boost::asio::ip;
using testing::Json;

// SetUp puts both addresses on loopback as /32, so a test can bind sockets to either one: the node
// serves on the first, and STUN requests leave from the second.
constexpr std::string_view kExternalIp = "11.0.0.1";
constexpr std::string_view kPeerIp = "11.0.0.2";

// Binds the wildcard address, which collides with a socket on any single local IPv4 address, so
// one probe covers the port on all of them. The probe socket closes on return and does not keep
// the port. A failed open also counts as not free.
bool udp_port_free(std::uint16_t port) {
  boost::asio::io_context io;
  ip::udp::socket socket(io);
  boost::system::error_code error;
  socket.open(ip::udp::v4(), error);
  if (!error) socket.bind({ip::address_v4::any(), port}, error);
  return !error;
}

struct BindingAnswer {
  ip::udp::endpoint mapped;
  std::size_t size = 0;  // of the whole response
};

// Sends a STUN Binding request (RFC 5389 section 6) from `source` to `server` and answers the
// mapped address of a success response, or nothing if none comes within the limit.
std::optional<BindingAnswer> stun_binding(const ip::address& source, const ip::udp::endpoint& server) {
  boost::asio::io_context io;
  // The source address is what the node sees as the sender. Port 0 lets the kernel pick a free
  // one, and the constructor throws if `source` is not a local address.
  ip::udp::socket socket(io, ip::udp::endpoint(source, 0));
  // A bare header: type 0x0001, length 0, the magic cookie, then a 12-byte transaction ID. Bytes 4
  // to 19 must come back unchanged in the answer.
  std::array<std::uint8_t, 20> request{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42,
                                       1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  socket.send_to(boost::asio::buffer(request), server);
  // A dropped request gets no reply at all, so a blocking receive would hang; polling lets the
  // deadline end the wait.
  socket.non_blocking(true);
  std::array<std::uint8_t, 1500> answer{};
  const auto deadline = std::chrono::steady_clock::now() + 500ms;
  while (std::chrono::steady_clock::now() < deadline) {
    boost::system::error_code error;
    ip::udp::endpoint sender;
    const std::size_t size = socket.receive_from(boost::asio::buffer(answer), sender, 0, error);
    if (error == boost::asio::error::would_block) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    if (error || size < 20) return std::nullopt;
    // A success response to our transaction.
    if (answer[0] != 0x01 || answer[1] != 0x01 || !std::equal(request.begin() + 4, request.end(), answer.begin() + 4)) {
      return std::nullopt;
    }
    // Attributes follow the 20-byte header, each with a big-endian type and length of two bytes
    // apiece.
    for (std::size_t at = 20; at + 4 <= size;) {
      const unsigned type = answer[at] << 8 | answer[at + 1];
      const unsigned length = answer[at + 2] << 8 | answer[at + 3];
      if (type == 0x0020 && length == 8 && answer[at + 5] == 0x01) {  // XOR-MAPPED-ADDRESS, IPv4
        const std::uint16_t port = static_cast<std::uint16_t>((answer[at + 6] << 8 | answer[at + 7]) ^ 0x2112);
        const ip::address_v4::bytes_type bytes{
            static_cast<std::uint8_t>(answer[at + 8] ^ 0x21), static_cast<std::uint8_t>(answer[at + 9] ^ 0x12),
            static_cast<std::uint8_t>(answer[at + 10] ^ 0xA4), static_cast<std::uint8_t>(answer[at + 11] ^ 0x42)};
        return BindingAnswer{ip::udp::endpoint(ip::address_v4(bytes), port), size};
      }
      // The length field leaves out the padding to a multiple of 4: a length of 5 advances by 4 +
      // 8 = 12.
      at += 4 + ((length + 3) & ~3u);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

class RelayServiceTest : public testing::ServiceFixture {
 protected:
  // Until a test calls set_routes, the service answers heartbeats with 503, so each test sets its
  // routes before it starts the node.
  void SetUp() override { set_up({std::string(kExternalIp), std::string(kPeerIp)}); }

  // Answers "null" on success, otherwise the error message. The 10 shows up in the heartbeat body
  // as a maxBps of 10000000.
  std::string start(const std::string& token) {
    return harness->start(testing::start_arguments(token, std::string(kExternalIp), 10, kPort));
  }
};

TEST_F(RelayServiceTest, ALeaseWithoutPeersWaitsWithNoPortAndHeartbeatsEveryPeriod) {
  service->set_routes(routes(lease(std::string(kExternalIp), {})));
  // Kept in a variable because the token is signed over the current time: a second call could give
  // another one, and the Authorization check below would fail.
  const std::string token = relay_token();
  ASSERT_EQ(start(token), "null");
  EXPECT_EQ(harness->wait_for_state("waiting"), "waiting");
  EXPECT_TRUE(udp_port_free(kPort));
  EXPECT_EQ(harness->status(), R"({"allocations":0,"bytes":0,"state":"waiting"})");

  const auto beats = heartbeats(3);
  // Fatal, since the loop below would pass without checking anything on an empty list.
  ASSERT_GE(beats.size(), 3u);
  for (const auto& beat : beats) {
    EXPECT_EQ(beat["method"], "POST");
    // Compared as parsed JSON, so the order of the keys does not matter.
    EXPECT_EQ(beat["body"], nlohmann::json::parse(R"({"externalIp":"11.0.0.1","instanceId":")" + instance_id +
                                                  R"(","maxBps":10000000,"port":40000})"));
    EXPECT_EQ(beat["headers"]["Authorization"], testing::masked_bearer(token));
    EXPECT_EQ(beat["headers"]["Content-Type"], "application/json");
    EXPECT_FALSE(beat["headers"].contains("User-Agent"));
  }
  const auto keys = service->wait_for(
      [](const nlohmann::json& record) {
        return record["type"] == "request" && record["path"] == "/api/relay/public-key";
      },
      1);
  // wait_for returns every match in the log, not just the one asked for, so after three heartbeats
  // this shows that the key was fetched only once.
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0]["method"], "GET");
  EXPECT_FALSE(keys[0]["headers"].contains("Authorization"));
  EXPECT_TRUE(udp_port_free(kPort));
  EXPECT_EQ(harness->node.status().state, "waiting");
}

TEST_F(RelayServiceTest, ALeaseWithPeersRunsAServerThatAnswersItsPeersOnly) {
  service->set_routes(routes(lease(std::string(kExternalIp), {std::string(kPeerIp)})));
  ASSERT_EQ(start(relay_token()), "null");
  ASSERT_EQ(harness->wait_for_state("running"), "running");

  const ip::udp::endpoint server(ip::make_address(kExternalIp), kPort);
  const auto answer = stun_binding(ip::make_address(kPeerIp), server);
  ASSERT_TRUE(answer.has_value());
  // Only the address is compared: the source port was the kernel's pick and is not known here.
  EXPECT_EQ(answer->mapped.address(), ip::make_address(kPeerIp));
  // Loopback is not a lease peer: its request is dropped at the gate.
  EXPECT_FALSE(stun_binding(ip::make_address("127.0.0.1"), ip::udp::endpoint(ip::make_address("127.0.0.1"), kPort)));
  const auto status = nlohmann::json::parse(harness->status());
  EXPECT_EQ(status["state"], "running");
  EXPECT_EQ(status["allocations"], 0);
  EXPECT_EQ(status["bytes"], 0);  // requests and answers are not relayed traffic

  // The next lease without peers closes the server within one heartbeat.
  service->set_routes(routes(lease(std::string(kExternalIp), {})));
  EXPECT_EQ(harness->wait_for_state("waiting"), "waiting");
  EXPECT_TRUE(udp_port_free(kPort));
  EXPECT_FALSE(stun_binding(ip::make_address(kPeerIp), server));

  // Peers coming back must reopen the server in the same run, which also means that the stop below
  // has an open server to close.
  service->set_routes(routes(lease(std::string(kExternalIp), {std::string(kPeerIp)})));
  ASSERT_EQ(harness->wait_for_state("running"), "running");
  EXPECT_EQ(harness->stop(), "null");
  EXPECT_TRUE(udp_port_free(kPort));
  EXPECT_EQ(harness->status(), R"({"allocations":0,"bytes":0,"state":"stopped"})");
}

TEST_F(RelayServiceTest, ATurnPortInUseEndsTheTask) {
  boost::asio::io_context io;
  // Holds the port on the node's own address until the test ends, so the server cannot bind it
  // once the lease names a peer.
  ip::udp::socket taken(io, ip::udp::endpoint(ip::make_address(kExternalIp), kPort));
  service->set_routes(routes(lease(std::string(kExternalIp), {std::string(kPeerIp)})));
  ASSERT_EQ(start(relay_token()), "null");
  EXPECT_EQ(harness->wait_for_state(messages::kTurnPortUnavailable), messages::kTurnPortUnavailable);
  EXPECT_TRUE(harness->wait_for_task_end());
  EXPECT_EQ(harness->status(), R"({"allocations":0,"bytes":0,"state":"Port TURN indisponible"})");
}

TEST_F(RelayServiceTest, AStopDuringASlowHeartbeatStopsAtOnce) {
  // The heartbeat answer is held back for 8000 ms, far longer than the 2 s given to stop, so
  // stopping in time means not waiting for that answer.
  service->set_routes(routes(lease(std::string(kExternalIp), {std::string(kPeerIp)}), 8000));
  ASSERT_EQ(start(relay_token()), "null");
  EXPECT_EQ(harness->node.status().state, "connecting");
  std::this_thread::sleep_for(300ms);  // the heartbeat is on its way
  EXPECT_EQ(harness->stop(2s), "null");
  EXPECT_EQ(harness->status(), R"({"allocations":0,"bytes":0,"state":"stopped"})");
  EXPECT_TRUE(harness->task_ended());
  // Leaves time for any late work of the stopped task to show itself by changing the state or
  // taking the port.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(harness->node.status().state, "stopped");
  EXPECT_TRUE(udp_port_free(kPort));
}

TEST_F(RelayServiceTest, AStartWithoutTheServiceKeyLeavesTheNodeStopped) {
  service->set_routes(R"([{"method":"GET","path":"/api/relay/public-key","status":404}])");
  // The error comes back from start itself, so the key request is settled before start returns,
  // and the state stays "stopped" rather than showing the message.
  EXPECT_EQ(start(relay_token()), messages::kRelayNotConfigured);
  EXPECT_EQ(harness->status(), R"({"allocations":0,"bytes":0,"state":"stopped"})");
}

}  // namespace
}  // namespace palvony::relay
