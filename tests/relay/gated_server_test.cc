// The relay's gate under the TURN server, on an injected clock: the client's datagrams enter through
// the server's datagram entry point, and the gated sockets send for real on loopback to a client
// and a peer socket, so what the lease lets through is counted where it arrives.
#include <set>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "fakes/fake_clock.hpp"
#include "relay/gated_socket.hpp"
#include "relay/relay_authenticator.hpp"
#include "relay/relay_policy.hpp"
#include "support/run_task.hpp"
#include "turn/turn_server.hpp"
#include "turn_credentials.hpp"
#include "turn_fakes.hpp"

namespace palvony::relay {
namespace {

using namespace std::chrono_literals;
using turn::stun::Attribute;
using turn::stun::Method;
using turn::testing::Credentials;
using turn::testing::make_request;
using turn::testing::Reply;
using turn::testing::requested_udp;

constexpr std::string_view kSecret = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr std::size_t kPayload = 1200;
constexpr std::uint16_t kChannel = 0x4000;
const asio::ip::address kLoopback = asio::ip::make_address("127.0.0.1");

// Relay sockets as the node makes them, on free loopback ports instead of the fixed range.
class LoopbackRelays final : public turn::RelayAddressGenerator {
 public:
  explicit LoopbackRelays(std::shared_ptr<RelayPolicy> policy) : m_policy(std::move(policy)) {}
  core::Expected<void, std::string> validate() override { return {}; }
  core::Expected<turn::RelayAllocation, turn::AllocationError> allocate(asio::any_io_executor executor, bool,
                                                                        std::uint16_t) override {
    auto counted = CountedAllocation::reserve(m_policy, 40);
    if (!counted) return core::unexpected(turn::AllocationError::quota);
    auto socket = std::make_shared<udp::socket>(executor, udp::endpoint(kLoopback, 0));
    const udp::endpoint local = socket->local_endpoint();
    return turn::RelayAllocation{std::make_shared<GatedSocket>(std::move(socket), std::move(*counted)), local};
  }

 private:
  std::shared_ptr<RelayPolicy> m_policy;
};

std::vector<std::uint8_t> channel_data(std::uint16_t channel, std::vector<std::uint8_t> payload) {
  std::vector<std::uint8_t> datagram(4 + payload.size());
  datagram[0] = static_cast<std::uint8_t>(channel >> 8);
  datagram[1] = static_cast<std::uint8_t>(channel);
  datagram[2] = static_cast<std::uint8_t>(payload.size() >> 8);
  datagram[3] = static_cast<std::uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), datagram.begin() + 4);
  return datagram;
}

// An RTP-shaped payload whose second byte tells the datagrams apart.
std::vector<std::uint8_t> rtp(std::size_t size, std::uint8_t tag = 0) {
  std::vector<std::uint8_t> payload(size, 0x5A);
  payload[0] = 0x80;
  if (size > 1) payload[1] = tag;
  return payload;
}

class GatedServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start_with(1'000'000, {kLoopback}); }

  void TearDown() override {
    if (server) palvony::testing::run_task(context, server->close());
  }

  void start_with(std::uint64_t max_bps, const std::vector<asio::ip::address>& peers) {
    if (server) palvony::testing::run_task(context, server->close());
    policy = std::make_shared<RelayPolicy>(std::string(kSecret), peers, max_bps, 600s, *clock);
    clock->advance(1s);  // fills the bucket
    turn::TurnServerConfig config;
    config.realm = std::string(kRelayRealm);
    listening = std::make_shared<GatedSocket>(std::make_shared<udp::socket>(context, udp::endpoint(kLoopback, 0)),
                                              policy);
    config.listeners.push_back({listening, std::make_shared<LoopbackRelays>(policy)});
    config.auth_handler = std::make_shared<RelayAuthenticator>(policy);
    config.permission_handler = admitted_peers_only(policy);
    config.clock = clock;
    auto created = turn::TurnServer::create(context.get_executor(), std::move(config));
    ASSERT_TRUE(created.has_value()) << created.error();
    server = std::move(created).value();
  }

  // Hands one datagram from the client to the server.
  void from_client(const std::vector<std::uint8_t>& datagram) {
    palvony::testing::run_task(context, server->handle_datagram(0, datagram, client.local_endpoint()));
  }

  // Every datagram queued on `socket` now.
  static std::vector<std::vector<std::uint8_t>> drain(udp::socket& socket) {
    std::vector<std::vector<std::uint8_t>> datagrams;
    socket.non_blocking(true);
    for (;;) {
      std::vector<std::uint8_t> buffer(2048);
      udp::endpoint sender;
      boost::system::error_code error;
      const std::size_t size = socket.receive_from(asio::buffer(buffer), sender, 0, error);
      if (error) break;
      buffer.resize(size);
      datagrams.push_back(std::move(buffer));
    }
    return datagrams;
  }

  // Runs the server's own tasks until `count` datagrams have come to `socket`, or 2 s pass.
  std::vector<std::vector<std::uint8_t>> collect(udp::socket& socket, std::size_t count) {
    std::vector<std::vector<std::uint8_t>> datagrams;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (datagrams.size() < count && std::chrono::steady_clock::now() < deadline) {
      context.restart();
      context.run_for(2ms);
      for (auto& datagram : drain(socket)) datagrams.push_back(std::move(datagram));
    }
    return datagrams;
  }

  std::optional<Reply> exchange(const std::vector<std::uint8_t>& request) {
    from_client(request);
    const auto answers = drain(client);
    if (answers.size() != 1) {
      ADD_FAILURE() << answers.size() << " answers";
      return std::nullopt;
    }
    return turn::testing::read_reply(answers[0]);
  }

  Credentials credentials() {
    const auto challenge = exchange(make_request(Method::Allocate, requested_udp));
    EXPECT_TRUE(challenge && challenge->error == 401);
    const std::string username = std::to_string(core::unix_seconds(*clock) + 300) + ":node:peer";
    const std::string password = testing::turn_password(kSecret, username);
    return Credentials{username, std::string(kRelayRealm), challenge ? challenge->nonce : "",
                       turn::stun::long_term_key(username, std::string(kRelayRealm), password)};
  }

  int request(Method method, const Credentials& user, const std::function<void(turn::stun::StunWriter&)>& attributes) {
    const auto reply = exchange(make_request(method, attributes, &user));
    return reply ? reply->error : -1;
  }

  int bind(const Credentials& user, std::uint16_t channel, const udp::endpoint& to) {
    return request(Method::ChannelBind, user, [&](turn::stun::StunWriter& writer) {
      writer.add_u32(Attribute::ChannelNumber, std::uint32_t{channel} << 16).add_xor_address(Attribute::XorPeerAddress, to);
    });
  }

  // An allocation with channel 0x4000 bound to the peer; its relayed address.
  udp::endpoint open_channel(const Credentials& user) {
    const auto allocated = exchange(make_request(Method::Allocate, requested_udp, &user));
    EXPECT_TRUE(allocated && allocated->error == 0 && allocated->relayed);
    EXPECT_EQ(bind(user, kChannel, peer.local_endpoint()), 0);
    return allocated && allocated->relayed ? *allocated->relayed : udp::endpoint();
  }

  // Lets the server's own tasks deal with what came in on its sockets.
  void pump() {
    context.restart();
    context.run_for(20ms);
  }

  // How many of `count` 1200-byte datagrams reach the peer from a client sending them at once.
  std::size_t burst_to_peer(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) from_client(channel_data(kChannel, rtp(kPayload, static_cast<std::uint8_t>(i))));
    return drain(peer).size();
  }

  asio::io_context context;
  std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
  std::shared_ptr<RelayPolicy> policy;
  std::shared_ptr<GatedSocket> listening;
  std::unique_ptr<turn::TurnServer> server;
  udp::socket client{context, udp::endpoint(kLoopback, 0)};
  udp::socket peer{context, udp::endpoint(kLoopback, 0)};
};

// At 1 Mbit/s a full bucket holds 12500 bytes: nine 1200-byte datagrams at 1264 each, in either
// direction, when each is charged once.
TEST_F(GatedServerTest, ARelayedDatagramIsChargedOnceInEitherDirection) {
  const Credentials user = credentials();
  const udp::endpoint relayed = open_channel(user);
  EXPECT_EQ(policy->bytes(), 0u);  // the requests and answers are not charged

  EXPECT_EQ(burst_to_peer(10), 9u);
  EXPECT_EQ(policy->bytes(), 9 * kPayload);

  // Back from the peer, each arrives at the client as ChannelData (1204 bytes, charged 1268).
  clock->advance(1s);
  for (std::uint8_t i = 0; i < 10; ++i) peer.send_to(asio::buffer(rtp(kPayload, i)), relayed);
  auto at_client = collect(client, 9);
  pump();
  for (auto& late : drain(client)) at_client.push_back(std::move(late));
  ASSERT_EQ(at_client.size(), 9u);
  for (std::uint8_t i = 0; i < 9; ++i) {
    SCOPED_TRACE(int{i});
    EXPECT_EQ(at_client[i], channel_data(kChannel, rtp(kPayload, i)));
  }
  EXPECT_EQ(policy->bytes(), 9 * kPayload + 9 * (kPayload + 4));
}

TEST_F(GatedServerTest, DroppedDatagramsCostNothing) {
  const Credentials user = credentials();
  const udp::endpoint relayed = open_channel(user);
  udp::socket outsider(context, udp::endpoint(asio::ip::make_address("127.0.0.2"), 0));
  udp::socket other_client(context, udp::endpoint(kLoopback, 0));
  struct Case {
    const char* name;
    std::function<void()> send;
  };
  const Case cases[] = {
      {"not relayable on the relay socket",
       [&] { from_client(channel_data(kChannel, std::vector<std::uint8_t>(kPayload, 0xFF))); }},
      {"unbound channel", [&] { from_client(channel_data(0x4001, rtp(kPayload))); }},
      {"ChannelData shorter than its length", [&] { from_client({0x40, 0x00, 0x04, 0xB0, 0x80, 0x00}); }},
      {"not STUN, not ChannelData", [&] { from_client(std::vector<std::uint8_t>(kPayload, 0xFF)); }},
      {"no allocation for the five-tuple",
       [&] {
         palvony::testing::run_task(context, server->handle_datagram(0, channel_data(kChannel, rtp(kPayload)),
                                                                        other_client.local_endpoint()));
       }},
      {"Send indication without a permission",
       [&] {
         from_client(turn::testing::make_send_indication(udp::endpoint(asio::ip::make_address("127.0.0.2"), 9),
                                                         rtp(kPayload)));
       }},
      {"unauthenticated request", [&] { from_client(make_request(Method::Refresh)); }},
      {"from outside the lease to the relay socket",
       [&] {
         outsider.send_to(asio::buffer(rtp(kPayload)), relayed);
         pump();
       }},
      {"not relayable from the peer",
       [&] {
         peer.send_to(asio::buffer(std::vector<std::uint8_t>(kPayload, 0x40)), relayed);
         pump();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 20; ++i) c.send();
  }
  drain(client);  // the 401 challenges of the unauthenticated requests
  EXPECT_TRUE(drain(peer).empty());
  EXPECT_TRUE(drain(other_client).empty());
  EXPECT_EQ(policy->bytes(), 0u);
  // The bucket is as full as before: nine datagrams pass.
  EXPECT_EQ(burst_to_peer(10), 9u);
}

// A flood at twice the limit is cut to the limit, second after second, and requests are still
// answered throughout.
TEST_F(GatedServerTest, AFloodIsCutToTheLimitAndRequestsAreStillAnswered) {
  const Credentials user = credentials();
  open_channel(user);
  constexpr double kLimitBytes = 1'000'000 / 8.0;
  constexpr double kCharge = kPayload + kPacketOverheadBytes;
  // Twice the limit: a datagram every 5 ms is 200 a second, 252800 bytes charged if all passed.
  constexpr int kPerSecond = 200;
  constexpr int kSeconds = 6;
  std::vector<std::size_t> delivered(kSeconds, 0);
  int answered = 0;
  int asked = 0;
  for (int second = 0; second < kSeconds; ++second) {
    for (int i = 0; i < kPerSecond; ++i) {
      clock->advance(5ms);
      from_client(channel_data(kChannel, rtp(kPayload, static_cast<std::uint8_t>(i))));
      // Often enough that the peer's receive buffer never overflows.
      if (i % 20 == 19) delivered[second] += drain(peer).size();
      if (i % 20 == 0) {
        ++asked;
        const auto binding = exchange(make_request(Method::Binding));
        const int refreshed = request(Method::Refresh, user, {});
        answered += binding && binding->error == 0 && binding->mapped == client.local_endpoint() && refreshed == 0;
      }
    }
  }
  EXPECT_EQ(answered, asked);
  for (int second = 1; second < kSeconds; ++second) {
    SCOPED_TRACE(second);
    const double charged = static_cast<double>(delivered[second]) * kCharge;
    EXPECT_GE(charged, 0.95 * kLimitBytes);
    EXPECT_LE(charged, 1.05 * kLimitBytes);
  }
}

// RFC 5766 section 9: a peer the lease does not admit is refused with 403, and the refusal takes
// neither a permission nor a channel.
TEST_F(GatedServerTest, PeersOutsideTheLeaseAreForbiddenAndTakeNoSlot) {
  // 256 admitted peers, as many as an allocation has permissions, and one more.
  std::vector<asio::ip::address> peers{kLoopback};
  for (int i = 1; i <= 256; ++i) {
    peers.push_back(asio::ip::make_address_v4(std::uint32_t{0x7F010000} + static_cast<std::uint32_t>(i)));
  }
  start_with(1'000'000, peers);
  const Credentials user = credentials();
  ASSERT_EQ(exchange(make_request(Method::Allocate, requested_udp, &user))->error, 0);
  // Permissions for 127.1.0.1 to 127.1.0.255, forty a request (a message holds at most 48 attributes).
  for (std::size_t first = 1; first < 256; first += 40) {
    const int answer = request(Method::CreatePermission, user, [&](turn::stun::StunWriter& writer) {
      for (std::size_t i = first; i < std::min<std::size_t>(first + 40, 256); ++i) {
        writer.add_xor_address(Attribute::XorPeerAddress, udp::endpoint(peers[i], 1));
      }
    });
    ASSERT_EQ(answer, 0) << first;
  }
  const char* const forbidden[] = {"127.0.0.2", "0.0.0.0", "255.255.255.255", "224.0.0.1", "10.0.0.1"};
  for (const char* address : forbidden) {
    SCOPED_TRACE(address);
    const udp::endpoint outside(asio::ip::make_address(address), 5000);
    EXPECT_EQ(request(Method::CreatePermission, user,
                      [&](turn::stun::StunWriter& writer) { writer.add_xor_address(Attribute::XorPeerAddress, outside); }),
              403);
    // Together with an admitted peer, neither is installed.
    EXPECT_EQ(request(Method::CreatePermission, user,
                      [&](turn::stun::StunWriter& writer) {
                        writer.add_xor_address(Attribute::XorPeerAddress, peer.local_endpoint())
                            .add_xor_address(Attribute::XorPeerAddress, outside);
                      }),
              403);
    EXPECT_EQ(bind(user, kChannel, outside), 403);
  }
  // The 256th permission and channel 0x4000 are still free, for the peer; then the table is full.
  EXPECT_EQ(bind(user, kChannel, peer.local_endpoint()), 0);
  EXPECT_EQ(request(Method::CreatePermission, user,
                    [&](turn::stun::StunWriter& writer) {
                      writer.add_xor_address(Attribute::XorPeerAddress, udp::endpoint(peers[256], 1));
                    }),
            508);
  EXPECT_EQ(burst_to_peer(1), 1u);
}

}  // namespace
}  // namespace palvony::relay
