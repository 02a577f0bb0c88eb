// The server on real loopback sockets, run by four threads, talking to a small client and a UDP
// peer of the test's own.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "fakes/fake_clock.hpp"
#include "support/hex.hpp"
#include "turn/turn_errors.hpp"
#include "turn/turn_server.hpp"
#include "turn/udp_packet_socket.hpp"
#include "support/run_task.hpp"
#include "test_client.hpp"
#include "turn/turn_errors.hpp"
#include "turn/turn_server.hpp"
#include "turn/udp_packet_socket.hpp"

namespace palvony::turn {
namespace {

using namespace std::chrono_literals;
using stun::Attribute;
using stun::Method;
using testing::Credentials;
using testing::make_request;
using testing::Reply;
using testing::requested_udp;
using testing::TestClient;

// The listener, the relay sockets and the test peers are all bound here, with port 0 wherever the
// system is to pick a free port. The chosen port is then read back with local_endpoint.
const asio::ip::address kLoopback = asio::ip::make_address("127.0.0.1");

// Relay sockets on 127.0.0.1, or a scripted refusal.
class LoopbackRelayGenerator final : public RelayAddressGenerator {
 public:
  // Succeeds unconditionally, so the generator is never the reason for TurnServer::create to fail
  // in SetUp.
  core::Expected<void, std::string> validate() override { return {}; }
  // Checks the scripted refusal before it opens anything, so a refused request leaves no socket
  // behind. The address family flag is ignored because the relay is IPv4 loopback in every case. A
  // port of 0 lets the system choose, which is why the result carries local_endpoint rather than
  // the requested endpoint. A failed bind is reported as no_port, whatever its cause.
  core::Expected<RelayAllocation, AllocationError> allocate(asio::any_io_executor executor, bool,
                                                            std::uint16_t port) override {
    std::lock_guard lock(m_mutex);
    if (m_refusal) return core::unexpected(*m_refusal);
    auto socket = UdpPacketSocket::bind(executor, udp::endpoint(kLoopback, port));
    if (!socket) return core::unexpected(AllocationError::no_port);
    // This list keeps a reference of its own to each socket. The sockets can therefore still be
    // examined after the server has let go of them, and the use counts in the close test include
    // it.
    m_sockets.push_back(*socket);
    return RelayAllocation{*socket, (*socket)->local_endpoint()};
  }

  // The refusal stays in force for later allocations until it is replaced. Passing nullopt lifts
  // it.
  void refuse_with(std::optional<AllocationError> error) {
    std::lock_guard lock(m_mutex);
    m_refusal = error;
  }
  // Returns a copy made under the lock, so the caller can walk it without holding the mutex. Each
  // pointer in the copy adds one to the use count of its socket.
  std::vector<std::shared_ptr<UdpPacketSocket>> sockets() {
    std::lock_guard lock(m_mutex);
    return m_sockets;
  }

 private:
  // Called from the server's threads while the test reads and changes it.
  std::mutex m_mutex;
  std::optional<AllocationError> m_refusal;
  std::vector<std::shared_ptr<UdpPacketSocket>> m_sockets;
};

// The server runs on the pool, while the test's clients and peers run on a separate io_context
// driven by run. Members are destroyed in reverse order, so the server goes before the sockets,
// fakes and executors it uses.
class TurnServerLoopbackTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The realm has to equal config.realm below: a long-term key is hashed from username, realm
    // and password, so a different realm would give a key that does not match the client's.
    auth->add_user("alice", "palvony-relay", "secret");
    auto socket = UdpPacketSocket::bind(pool.get_executor(), udp::endpoint(kLoopback, 0));
    // A fatal failure in SetUp skips the test body but still runs TearDown, which is why TearDown
    // checks whether there is a server.
    ASSERT_TRUE(socket.has_value());
    listener = *socket;
    TurnServerConfig config;
    config.realm = "palvony-relay";
    config.listeners.push_back({listener, generator});
    config.auth_handler = auth;
    config.clock = clock;
    auto created = TurnServer::create(pool.get_executor(), std::move(config));
    ASSERT_TRUE(created.has_value());
    server = std::move(created).value();
  }

  void TearDown() override {
    // The order matters. join waits for the outstanding work of the pool, and the receives of an
    // open server are such work, so the server has to be closed first.
    if (server) server->close_and_wait();
    pool.join();
  }

  template <typename T>
  T run(asio::awaitable<T> task) {
    return palvony::testing::run_task(context, std::move(task));
  }

  // 401, then an authenticated Allocate: the credentials and the relayed address.
  asio::awaitable<std::pair<Credentials, udp::endpoint>> allocate(TestClient& client) {
    auto user = co_await client.challenge("alice", "secret");
    EXPECT_TRUE(user.has_value());
    // EXPECT only records a failure and carries on, so the value is checked again before it is
    // dereferenced. The ASSERT macros contain a plain return, which a coroutine does not allow.
    if (!user) co_return std::pair<Credentials, udp::endpoint>{};
    EXPECT_EQ(user->realm, "palvony-relay");
    auto reply = co_await client.request(make_request(Method::Allocate, requested_udp, &*user));
    EXPECT_TRUE(reply && reply->error == 0);
    EXPECT_TRUE(reply && reply->integrity_valid_with(user->key));
    // Without a relayed address the caller gets a default endpoint, so a failed Allocate shows up
    // in later expectations instead of as a read of an empty optional.
    co_return std::pair{*user, reply && reply->relayed ? *reply->relayed : udp::endpoint{}};
  }

  asio::io_context context;
  // Four threads mean that server code can run in parallel, hence the mutex in the generator.
  asio::thread_pool pool{4};
  std::shared_ptr<palvony::testing::FakeClock> clock = std::make_shared<palvony::testing::FakeClock>();
  std::shared_ptr<testing::FakeAuthHandler> auth = std::make_shared<testing::FakeAuthHandler>();
  std::shared_ptr<LoopbackRelayGenerator> generator = std::make_shared<LoopbackRelayGenerator>();
  std::shared_ptr<UdpPacketSocket> listener;
  std::unique_ptr<TurnServer> server;
};

TEST_F(TurnServerLoopbackTest, RelaysWithSendAndDataIndications) {
  // The coroutine reaches its captures through the temporary lambda, which lives until the end of
  // this full expression. That is long enough because run returns only when the task is done.
  // Keeping the awaitable for later would leave the captures dangling.
  run([&]() -> asio::awaitable<void> {
    TestClient client(context.get_executor(), listener->local_endpoint());
    udp::socket peer(context, udp::endpoint(kLoopback, 0));
    const auto [user, relayed] = co_await allocate(client);
    EXPECT_EQ(relayed.address(), kLoopback);

    // The permission has to exist before any data is sent, since the server silently drops data to
    // and from peers that have none.
    const auto permission = co_await client.request(make_request(Method::CreatePermission, [&](stun::StunWriter& w) {
      w.add_xor_address(Attribute::XorPeerAddress, peer.local_endpoint());
    }, &user));
    CO_ASSERT(permission.has_value());
    EXPECT_EQ(permission->error, 0);

    // Nine bytes, so the DATA attribute carries three bytes of padding on the wire. The peer must
    // see the nine bytes without them.
    const std::vector<std::uint8_t> hello = {0x80, 0x60, 0x00, 0x01, 'h', 'e', 'l', 'l', 'o'};
    co_await client.send(testing::make_send_indication(peer.local_endpoint(), hello));
    const auto at_peer = co_await testing::receive_within(peer, 2s);
    CO_ASSERT(at_peer.has_value());
    EXPECT_EQ(at_peer->bytes, hello);
    // The peer must see the relayed address as the source, not the address of the listener.
    EXPECT_EQ(at_peer->sender, relayed);

    const std::vector<std::uint8_t> answer = {0x80, 0x60, 0x00, 0x02, 'w', 'o', 'r', 'l', 'd', '!'};
    // No channel is bound to this peer, so its answer reaches the client wrapped in a Data
    // indication that names the peer.
    co_await peer.async_send_to(asio::buffer(answer), relayed, asio::use_awaitable);
    const auto at_client = co_await client.receive();
    CO_ASSERT(at_client.has_value());
    const auto indication = testing::read_data_indication(*at_client);
    CO_ASSERT(indication.has_value());
    EXPECT_EQ(indication->peer, peer.local_endpoint());
    EXPECT_EQ(indication->data, answer);
  }());
}

TEST_F(TurnServerLoopbackTest, RelaysChannelDataBothWays) {
  run([&]() -> asio::awaitable<void> {
    TestClient client(context.get_executor(), listener->local_endpoint());
    udp::socket peer(context, udp::endpoint(kLoopback, 0));
    const auto [user, relayed] = co_await allocate(client);
    const auto bound = co_await client.request(make_request(Method::ChannelBind, [&](stun::StunWriter& w) {
      // The channel number sits in the upper 16 bits, so 0x50010000 asks for 0x5001. ChannelBind
      // also installs the permission for the peer, so this test sends no CreatePermission.
      w.add_u32(Attribute::ChannelNumber, 0x50010000).add_xor_address(Attribute::XorPeerAddress, peer.local_endpoint());
    }, &user));
    CO_ASSERT(bound.has_value());
    EXPECT_EQ(bound->error, 0);

    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      // Channel 0x5001, length 3, three bytes of payload and one of padding. The length decides
      // what is relayed, so the peer gets three bytes and not four.
      const std::vector<std::uint8_t> up = {0x50, 0x01, 0x00, 0x03, 0x80, 0x00, static_cast<std::uint8_t>(round), 0x00};
      co_await client.send(up);
      const auto at_peer = co_await testing::receive_within(peer, 2s);
      CO_ASSERT(at_peer.has_value());
      EXPECT_EQ(at_peer->bytes, (std::vector<std::uint8_t>{0x80, 0x00, static_cast<std::uint8_t>(round)}));
      EXPECT_EQ(at_peer->sender, relayed);

      const std::vector<std::uint8_t> down = {0x81, 0x02, 0x03, 0x04, 0x05, static_cast<std::uint8_t>(round)};
      co_await peer.async_send_to(asio::buffer(down), relayed, asio::use_awaitable);
      const auto at_client = co_await client.receive();
      CO_ASSERT(at_client.has_value());
      // The header gives length 6 and the datagram ends right after the payload: ten bytes in all,
      // with no padding up to a multiple of four.
      EXPECT_EQ(palvony::testing::spaced_hex(*at_client),
                palvony::testing::spaced_hex(std::vector<std::uint8_t>{0x50, 0x01, 0x00, 0x06, 0x81, 0x02, 0x03, 0x04, 0x05,
                                                          static_cast<std::uint8_t>(round)}));
    }
  }());
}

// Bursts that the server reads and sends many at a time: each peer gets its own datagrams in
// the order sent, and so does the client.
TEST_F(TurnServerLoopbackTest, RelaysBurstsFromSeveralPeersInOrder) {
  run([&]() -> asio::awaitable<void> {
    TestClient client(context.get_executor(), listener->local_endpoint());
    udp::socket first_peer(context, udp::endpoint(kLoopback, 0));
    udp::socket second_peer(context, udp::endpoint(kLoopback, 0));
    const std::array<udp::socket*, 2> peers = {&first_peer, &second_peer};
    const std::array<std::uint16_t, 2> channels = {0x4001, 0x7FFE};
    const auto [user, relayed] = co_await allocate(client);
    for (int p = 0; p < 2; ++p) {
      // Both channels belong to one allocation, so the two peers send to the same relayed address
      // and are told apart by their own endpoints.
      const auto bound = co_await client.request(make_request(Method::ChannelBind, [&](stun::StunWriter& w) {
        w.add_u32(Attribute::ChannelNumber, std::uint32_t{channels[p]} << 16)
            .add_xor_address(Attribute::XorPeerAddress, peers[p]->local_endpoint());
      }, &user));
      CO_ASSERT(bound.has_value());
      EXPECT_EQ(bound->error, 0);
    }

    constexpr int kEach = 60;
    // Nothing is read until all 120 datagrams are sent, so they can queue up on the way. Even i
    // goes to the first peer and odd i to the second: i = 5 is number 2 for the second peer.
    for (int i = 0; i < 2 * kEach; ++i) {
      const int p = i % 2;
      const auto number = static_cast<std::uint8_t>(i / 2);
      const std::vector<std::uint8_t> up = {static_cast<std::uint8_t>(channels[p] >> 8),
                                            static_cast<std::uint8_t>(channels[p]), 0x00, 0x02, 0x80, number};
      co_await client.send(up);
    }
    for (int p = 0; p < 2; ++p) {
      for (int i = 0; i < kEach; ++i) {
        const auto at_peer = co_await testing::receive_within(*peers[p], 2s);
        CO_ASSERT(at_peer.has_value());
        EXPECT_EQ(at_peer->bytes, (std::vector<std::uint8_t>{0x80, static_cast<std::uint8_t>(i)})) << p;
      }
    }

    for (int i = 0; i < 2 * kEach; ++i) {
      // The payload names its sender and its place in that sender's sequence. With the four-byte
      // channel header it arrives as seven bytes, the peer index at offset 5 and the number at
      // offset 6.
      const std::array<std::uint8_t, 3> down = {0x81, static_cast<std::uint8_t>(i % 2), static_cast<std::uint8_t>(i / 2)};
      co_await peers[i % 2]->async_send_to(asio::buffer(down), relayed, asio::use_awaitable);
    }
    // One counter for each peer: order is checked within a peer's datagrams, while the
    // interleaving of the two peers is left open.
    std::array<int, 2> next = {0, 0};
    for (int i = 0; i < 2 * kEach; ++i) {
      const auto at_client = co_await client.receive();
      CO_ASSERT(at_client.has_value() && at_client->size() == 7);
      const std::uint16_t channel = static_cast<std::uint16_t>((*at_client)[0] << 8 | (*at_client)[1]);
      const int p = (*at_client)[5];
      // The index comes off the wire and could be as large as 255, so it is checked before it is
      // used on the two-element arrays.
      CO_ASSERT(p < 2);
      EXPECT_EQ(channel, channels[p]);
      EXPECT_EQ((*at_client)[6], next[p]++) << p;
    }
    EXPECT_EQ(next[0], kEach);
    EXPECT_EQ(next[1], kEach);
  }());
}

TEST_F(TurnServerLoopbackTest, RefreshZeroDeletesTheAllocation) {
  run([&]() -> asio::awaitable<void> {
    TestClient client(context.get_executor(), listener->local_endpoint());
    const auto [user, relayed] = co_await allocate(client);
    const auto deleted = co_await client.request(make_request(Method::Refresh, [](stun::StunWriter& w) {
      w.add_u32(Attribute::Lifetime, 0);
    }, &user));
    CO_ASSERT(deleted.has_value());
    EXPECT_EQ(deleted->error, 0);
    EXPECT_EQ(deleted->lifetime, 0u);
    const auto again = co_await client.request(make_request(Method::Refresh, {}, &user));
    CO_ASSERT(again.has_value());
    EXPECT_EQ(again->error, 437);
    // The relay socket was given back: its port can be bound again.
    udp::socket rebind(context);
    rebind.open(udp::v4());
    boost::system::error_code error;
    // The generator's list still holds the relay socket object, so the port can only be free if
    // the server closed the socket rather than just dropping its pointer. The error overload
    // reports a failure instead of throwing.
    rebind.bind(relayed, error);
    EXPECT_FALSE(error) << error.message();
  }());
}

TEST_F(TurnServerLoopbackTest, RefusalsCarryTheirCodes) {
  struct Case {
    const char* name;
    // Runs between the challenge and the Allocate, so each case starts from good credentials and
    // spoils one thing.
    std::function<void(TurnServerLoopbackTest&, Credentials&)> prepare;
    int error;
  };
  const Case cases[] = {
      {"wrong key", [](TurnServerLoopbackTest&, Credentials& c) { c.key[0] ^= 1; }, 401},
      {"stale nonce", [](TurnServerLoopbackTest& t, Credentials&) { t.clock->advance(601s); }, 438},
      {"hook refusal", [](TurnServerLoopbackTest& t, Credentials&) { t.auth->refuse_with("expired credentials"); }, 401},
      {"quota", [](TurnServerLoopbackTest& t, Credentials&) { t.generator->refuse_with(AllocationError::quota); },
       486},
      {"no port", [](TurnServerLoopbackTest& t, Credentials&) { t.generator->refuse_with(AllocationError::no_port); },
       508},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run([&]() -> asio::awaitable<void> {
      TestClient client(context.get_executor(), listener->local_endpoint());
      // Each case takes a new nonce, so the 601 seconds added by the stale nonce case do not carry
      // over into the later ones.
      auto user = co_await client.challenge("alice", "secret");
      CO_ASSERT(user.has_value());
      c.prepare(*this, *user);
      const auto reply = co_await client.request(make_request(Method::Allocate, requested_udp, &*user));
      CO_ASSERT(reply.has_value());
      EXPECT_EQ(reply->error, c.error);
    }());
    // Refusals persist until lifted. Left in place, the hook refusal would answer 401 in the quota
    // case before the generator was asked.
    auth->refuse_with(std::nullopt);
    generator->refuse_with(std::nullopt);
  }
}

TEST_F(TurnServerLoopbackTest, CloseEndsEveryTaskAndFreesEverySocket) {
  run([&]() -> asio::awaitable<void> {
    // Each client has its own socket and so its own five-tuple, which gives three allocations.
    // They outlive the client objects, because UDP has no connection whose end the server could
    // notice.
    for (int i = 0; i < 3; ++i) {
      TestClient client(context.get_executor(), listener->local_endpoint());
      co_await allocate(client);
    }
  }());
  auto sockets = generator->sockets();
  ASSERT_EQ(sockets.size(), 3u);
  // The run's deadline bounds the close.
  run(server->close());
  std::array<std::uint8_t, 16> buffer;
  for (const auto& socket : sockets) {
    // A receive on a closed socket has to finish with kSocketClosed. One that stayed pending would
    // hold up run.
    const auto received = run(socket->receive_from(asio::buffer(buffer)));
    ASSERT_FALSE(received.has_value());
    EXPECT_EQ(received.error(), kSocketClosed);
  }
  const auto received = run(listener->receive_from(asio::buffer(buffer)));
  EXPECT_FALSE(received.has_value());
  // Leaves TearDown with no server to close, only the pool to join.
  server.reset();
  // Nothing of the server holds a socket once its last handlers have unwound.
  // The generator's list holds one more.
  for (int i = 0; i < 100 && sockets[0].use_count() > 2; ++i) std::this_thread::sleep_for(10ms);
  // The two references are the local copy and the generator's list.
  for (const auto& socket : sockets) EXPECT_EQ(socket.use_count(), 2);
}

}  // namespace
}  // namespace palvony::turn
