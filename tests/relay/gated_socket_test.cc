#include "relay/gated_socket.hpp"

#include <thread>

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "fakes/fake_clock.hpp"
#include "support/run_task.hpp"
#include "relay/hook_errors.hpp"

namespace palvony::relay {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using Received = core::Expected<std::string, std::string>;

const asio::ip::address kLoopback = asio::ip::make_address("127.0.0.1");
const asio::ip::address kOutsider = asio::ip::make_address("127.0.0.2");

std::string packet(std::uint8_t first, std::size_t size, char fill = 0) {
  std::string data(size, fill);
  if (size > 0) data[0] = static_cast<char>(first);
  return data;
}

TEST(IsRelayablePacket, FirstByteRanges) {
  const std::string stun_header = std::string("\x00\x01\x00\x00\x21\x12\xA4\x42", 8);
  struct Case {
    const char* name;
    std::string datagram;
    bool relayable;
  };
  const Case cases[] = {
      {"RTP 0x80, 12 bytes", packet(0x80, 12), true},
      {"RTCP 0xBF, 12 bytes", packet(0xBF, 12), true},
      {"RTP 0x80, 11 bytes", packet(0x80, 11), false},
      {"0xC0", packet(0xC0, 12), false},
      {"0x7F", packet(0x7F, 12), false},
      {"DTLS 0x16 without 0xFE, 12 bytes", packet(0x16, 12), false},
      {"DTLS 0x16 0xFE, 13 bytes", packet(0x16, 13, '\xFE'), true},
      {"DTLS 0x16 0xFE, 12 bytes", packet(0x16, 12, '\xFE'), false},
      {"DTLS 0x14 0xFE", packet(0x14, 13, '\xFE'), true},
      {"DTLS 0x3F 0xFE", packet(0x3F, 13, '\xFE'), true},
      {"0x13 0xFE", packet(0x13, 13, '\xFE'), false},
      {"DTLS 1.2 0x16 0xFD", packet(0x16, 13, '\xFD'), true},
      // DTLS 1.3's unified header: 0b001CSLEE, then a sequence number (RFC 9147 section 4).
      {"DTLS 1.3 record 0x2F 0x07, 40 bytes", packet(0x2F, 40, '\x07'), true},
      {"DTLS 1.3 record 0x20 0x00, 13 bytes", packet(0x20, 13), true},
      {"DTLS 1.3 record 0x3F, 12 bytes", packet(0x3F, 12, '\x07'), false},
      {"0x40 after the DTLS range", packet(0x40, 13, '\xFE'), false},
      {"STUN, 20 bytes", stun_header + std::string(12, '\0'), true},
      {"STUN, 19 bytes", stun_header + std::string(11, '\0'), false},
      {"STUN type 0x03", "\x03" + stun_header.substr(1) + std::string(12, '\0'), true},
      {"STUN type 0x04", "\x04" + stun_header.substr(1) + std::string(12, '\0'), false},
      {"STUN without cookie", std::string(20, '\0'), false},
      {"ChannelData 0x40", packet(0x40, 100), false},
      {"ChannelData 0x4F", packet(0x4F, 100), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_relayable_packet(crypto::bytes_of(c.datagram)), c.relayable);
  }
}

// A gated socket on 127.0.0.1 with one admitted peer socket and one outsider on 127.0.0.2.
class GatedSocketTest : public ::testing::Test {
 protected:
  GatedSocketTest() {
    clock.advance(1s);  // fills the bucket
  }

  std::shared_ptr<udp::socket> bound_socket() {
    return std::make_shared<udp::socket>(context, udp::endpoint(kLoopback, 0));
  }
  std::shared_ptr<GatedSocket> listener() { return std::make_shared<GatedSocket>(bound_socket(), policy); }
  std::shared_ptr<GatedSocket> relay(PayloadFilter filter = PayloadFilter::relayable_only) {
    return std::make_shared<GatedSocket>(bound_socket(), CountedAllocation::reserve(policy, 40).value(), filter);
  }

  static asio::awaitable<Received> receive(GatedSocket& socket) {
    std::array<char, 2048> data;
    auto datagram = co_await socket.receive_from(asio::buffer(data));
    if (!datagram) co_return core::unexpected(std::move(datagram).error());
    co_return std::string(data.data(), datagram->size);
  }
  Received receive_now(GatedSocket& socket) { return testing::run_task(context, receive(socket), 5s); }

  // The next datagram that `socket` gets, with its sender.
  std::pair<std::string, udp::endpoint> next_datagram(udp::socket& socket) {
    return testing::run_task(context, [&]() -> asio::awaitable<std::pair<std::string, udp::endpoint>> {
      std::array<char, 2048> data;
      udp::endpoint sender;
      const auto size = co_await socket.async_receive_from(asio::buffer(data), sender, asio::use_awaitable);
      co_return std::pair{std::string(data.data(), size), sender};
    }(), 5s);
  }

  std::size_t send_through(GatedSocket& socket, const std::string& data, const udp::endpoint& to,
                           turn::Traffic traffic = turn::Traffic::relayed) {
    const auto sent = testing::run_task(context, socket.send_to(asio::buffer(data), to, traffic), 5s);
    EXPECT_TRUE(sent) << sent.error();
    return sent ? *sent : 0;
  }

  // Closes `socket` after `delay`, while a receive is waiting.
  static asio::awaitable<void> close_after(GatedSocket& socket, std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
    EXPECT_TRUE(socket.close());
  }

  asio::io_context context;
  testing::FakeClock clock;
  std::shared_ptr<RelayPolicy> policy =
      std::make_shared<RelayPolicy>("secret", std::vector{kLoopback}, 8'000'000'000, 60s, clock);
  udp::socket peer{context, udp::endpoint(kLoopback, 0)};
  udp::socket outsider{context, udp::endpoint(kOutsider, 0)};
};

TEST_F(GatedSocketTest, ReceivesFromPeersOnly) {
  auto socket = listener();
  const auto to = socket->local_endpoint();
  outsider.send_to(asio::buffer(std::string("from outside")), to);
  peer.send_to(asio::buffer(std::string("hello")), to);
  const auto received = receive_now(*socket);
  ASSERT_TRUE(received) << received.error();
  EXPECT_EQ(*received, "hello");
  EXPECT_EQ(policy->bytes(), 0u);  // a receive is never charged: the server may still drop it
}

TEST_F(GatedSocketTest, SendToOutsiderIsReportedSentAndNeverLeaves) {
  auto socket = listener();
  EXPECT_EQ(send_through(*socket, "not for you", outsider.local_endpoint()), 11u);
  udp::socket other(context, udp::endpoint(kLoopback, 0));
  other.send_to(asio::buffer(std::string("marker")), outsider.local_endpoint());
  EXPECT_EQ(next_datagram(outsider).first, "marker");

  EXPECT_EQ(send_through(*socket, "for you", peer.local_endpoint()), 7u);
  const auto [data, sender] = next_datagram(peer);
  EXPECT_EQ(data, "for you");
  EXPECT_EQ(sender, socket->local_endpoint());
  EXPECT_EQ(policy->bytes(), 7u);
}

TEST_F(GatedSocketTest, OnlyRelaySocketsExamineTheContent) {
  const std::string tls = packet(0x16, 12);
  const std::string rtp = packet(0x80, 12);
  struct Case {
    const char* name;
    std::shared_ptr<GatedSocket> socket;
    bool examines;
  };
  const Case cases[] = {
      {"listener", listener(), false},
      {"relay", relay(), true},
      {"relay with any payload", relay(PayloadFilter::any), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto to = c.socket->local_endpoint();
    peer.send_to(asio::buffer(tls), to);
    peer.send_to(asio::buffer(rtp), to);
    const auto first = receive_now(*c.socket);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, c.examines ? rtp : tls);
    if (!c.examines) {
      EXPECT_EQ(receive_now(*c.socket).value(), rtp);
    }

    EXPECT_EQ(send_through(*c.socket, tls, peer.local_endpoint()), 12u);
    EXPECT_EQ(send_through(*c.socket, rtp, peer.local_endpoint()), 12u);
    EXPECT_EQ(next_datagram(peer).first, c.examines ? rtp : tls);
    if (!c.examines) {
      EXPECT_EQ(next_datagram(peer).first, rtp);
    }
  }
}

// The batch forms the server uses on pollable sockets apply the same gate.
TEST_F(GatedSocketTest, BatchFormsApplyTheSameGate) {
  const std::string tls = packet(0x16, 12);
  const std::string rtp = packet(0x80, 12, 'p');
  auto socket = relay();
  ASSERT_TRUE(socket->poll_handle().has_value());
  const auto to = socket->local_endpoint();
  // Loopback queues each datagram before its send returns.
  outsider.send_to(asio::buffer(rtp), to);
  peer.send_to(asio::buffer(tls), to);
  peer.send_to(asio::buffer(rtp), to);
  std::array<std::array<std::uint8_t, 64>, 4> buffers;
  std::array<turn::BatchSlot, 4> slots;
  for (std::size_t i = 0; i < slots.size(); ++i) slots[i].buffer = buffers[i];
  ASSERT_EQ(socket->receive_queued(slots).value(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(slots[0].buffer.data()), slots[0].size), rtp);
  EXPECT_EQ(slots[0].sender, peer.local_endpoint());
  EXPECT_EQ(policy->bytes(), 0u);

  const auto bytes = [](const std::string& text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  const turn::OutboundDatagram datagrams[] = {{bytes(rtp), outsider.local_endpoint()},
                                              {bytes(tls), peer.local_endpoint()},
                                              {bytes(rtp), peer.local_endpoint()}};
  ASSERT_TRUE(socket->send_now(datagrams).has_value());
  udp::socket other(context, udp::endpoint(kLoopback, 0));
  other.send_to(asio::buffer(std::string("marker")), peer.local_endpoint());
  other.send_to(asio::buffer(std::string("marker")), outsider.local_endpoint());
  EXPECT_EQ(next_datagram(peer).first, rtp);
  EXPECT_EQ(next_datagram(peer).first, "marker");
  EXPECT_EQ(next_datagram(outsider).first, "marker");
  EXPECT_EQ(policy->bytes(), 12u);

  ASSERT_TRUE(socket->close());
  EXPECT_FALSE(socket->poll_handle().has_value());
  EXPECT_EQ(socket->receive_queued(slots).error(), hook_errors::kRelayClosed);
  EXPECT_TRUE(socket->send_now(datagrams).has_value());
  EXPECT_EQ(policy->bytes(), 12u);
}

TEST_F(GatedSocketTest, OneBucketChargesRelayedSendsOfEverySocket) {
  // 1 Mbit/s: a full bucket of 12500 bytes pays for nine 1200-byte datagrams (1264 each).
  policy = std::make_shared<RelayPolicy>("secret", std::vector{kLoopback}, 1'000'000, 60s, clock);
  clock.advance(1s);
  auto listening = listener();
  auto relaying = relay();
  // Receives cost nothing, however many.
  for (char tag = 'a'; tag <= 'l'; ++tag) {
    peer.send_to(asio::buffer(packet(0x80, 1200, tag)), listening->local_endpoint());
  }
  for (char tag = 'a'; tag <= 'l'; ++tag) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(receive_now(*listening).value()[1], tag);
  }
  EXPECT_EQ(policy->bytes(), 0u);
  // Five relayed sends on the listening socket and four on the relay socket empty the bucket.
  for (char tag = 'a'; tag <= 'e'; ++tag) send_through(*listening, packet(0x80, 1200, tag), peer.local_endpoint());
  for (char tag = 'f'; tag <= 'i'; ++tag) send_through(*relaying, packet(0x80, 1200, tag), peer.local_endpoint());
  for (char tag = 'a'; tag <= 'i'; ++tag) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(next_datagram(peer).first, packet(0x80, 1200, tag));
  }
  // 1124 bytes are left: the 10th is dropped on either socket, a 12-byte datagram passes (76).
  EXPECT_EQ(send_through(*listening, packet(0x80, 1200, 'x'), peer.local_endpoint()), 1200u);
  EXPECT_EQ(send_through(*relaying, packet(0x80, 1200, 'y'), peer.local_endpoint()), 1200u);
  send_through(*relaying, packet(0x80, 12, 'm'), peer.local_endpoint());
  EXPECT_EQ(next_datagram(peer).first, packet(0x80, 12, 'm'));
  // An answer of the server goes out from the 1048 bytes left without touching them...
  const std::string answer = packet(0x01, 1100, 'n');
  send_through(*listening, answer, peer.local_endpoint(), turn::Traffic::answer);
  EXPECT_EQ(next_datagram(peer).first, answer);
  // ...so 10 ms later (1250 more: 2298) one more relayed datagram passes, and one only.
  clock.advance(10ms);
  send_through(*relaying, packet(0x80, 1200, 's'), peer.local_endpoint());
  send_through(*relaying, packet(0x80, 1200, 't'), peer.local_endpoint());
  EXPECT_EQ(next_datagram(peer).first, packet(0x80, 1200, 's'));
  udp::socket other(context, udp::endpoint(kLoopback, 0));
  other.send_to(asio::buffer(std::string("marker")), peer.local_endpoint());
  EXPECT_EQ(next_datagram(peer).first, "marker");
  EXPECT_EQ(policy->bytes(), 10u * 1200 + 12);
}

TEST_F(GatedSocketTest, AnswersAreGatedByPeerButNeverCharged) {
  policy = std::make_shared<RelayPolicy>("secret", std::vector{kLoopback}, 1'000'000, 60s, clock);
  auto socket = listener();  // the bucket is empty: nothing relayed could pass
  EXPECT_EQ(send_through(*socket, "answer", outsider.local_endpoint(), turn::Traffic::answer), 6u);
  EXPECT_EQ(send_through(*socket, "data", peer.local_endpoint()), 4u);
  EXPECT_EQ(send_through(*socket, "answer", peer.local_endpoint(), turn::Traffic::answer), 6u);
  EXPECT_EQ(next_datagram(peer).first, "answer");
  udp::socket other(context, udp::endpoint(kLoopback, 0));
  other.send_to(asio::buffer(std::string("marker")), outsider.local_endpoint());
  EXPECT_EQ(next_datagram(outsider).first, "marker");
  EXPECT_EQ(policy->bytes(), 0u);
}

TEST_F(GatedSocketTest, RetiredOrLapsedPolicyDropsEverything) {
  for (const bool retire : {true, false}) {
    SCOPED_TRACE(retire ? "retired" : "lapsed");
    policy = std::make_shared<RelayPolicy>("secret", std::vector{kLoopback}, 8'000'000'000, 60s, clock);
    clock.advance(1s);
    auto socket = listener();
    if (retire) {
      policy->retire();
    } else {
      clock.advance(60s);
    }
    peer.send_to(asio::buffer(std::string("late")), socket->local_endpoint());
    EXPECT_EQ(send_through(*socket, "late", peer.local_endpoint()), 4u);
    udp::socket other(context, udp::endpoint(kLoopback, 0));
    other.send_to(asio::buffer(std::string("marker")), peer.local_endpoint());
    EXPECT_EQ(next_datagram(peer).first, "marker");
    // The peer's datagram is dropped too: the receive waits until close wakes it.
    const auto received =
        testing::run_task(context, receive(*socket) && close_after(*socket, 50ms), 5s);
    ASSERT_FALSE(received);
    EXPECT_EQ(received.error(), hook_errors::kRelayStopped);
    EXPECT_EQ(policy->bytes(), 0u);
  }
}

TEST_F(GatedSocketTest, CloseWakesThePendingReceiveAndEndsTheSocket) {
  auto socket = listener();
  const auto local = socket->local_endpoint();
  const auto received = testing::run_task(context, receive(*socket) && close_after(*socket, 50ms), 5s);
  ASSERT_FALSE(received);
  EXPECT_EQ(received.error(), hook_errors::kRelayStopped);

  const auto later = receive_now(*socket);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), hook_errors::kRelayClosed);
  // A later send is dropped and reported as sent: nothing reaches the peer but the marker.
  EXPECT_EQ(send_through(*socket, "after close", peer.local_endpoint()), 11u);
  udp::socket other(context, udp::endpoint(kLoopback, 0));
  other.send_to(asio::buffer(std::string("marker")), peer.local_endpoint());
  EXPECT_EQ(next_datagram(peer).first, "marker");
  // The port is free again.
  boost::system::error_code error;
  udp::socket rebound(context);
  rebound.open(udp::v4());
  rebound.bind(local, error);
  EXPECT_FALSE(error) << error.message();
}

TEST_F(GatedSocketTest, CloseFromAnotherThreadWakesTheReceive) {
  auto socket = listener();
  std::optional<Received> received;
  asio::co_spawn(context, receive(*socket), [&](std::exception_ptr, Received result) { received = result; });
  auto work = asio::make_work_guard(context);
  std::thread worker([&] { context.run_for(5s); });
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(socket->close());
  work.reset();
  worker.join();
  ASSERT_TRUE(received);
  ASSERT_FALSE(*received);
  EXPECT_EQ(received->error(), hook_errors::kRelayStopped);
}

TEST_F(GatedSocketTest, PendingReceiveOutlastsTheRecheckTurn) {
  auto socket = listener();
  const auto received = testing::run_task(
      context,
      receive(*socket) && [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, kReceiveRecheckPeriod + 100ms);
        co_await timer.async_wait(asio::use_awaitable);
        peer.send_to(asio::buffer(std::string("after a turn")), socket->local_endpoint());
      }(),
      5s);
  ASSERT_TRUE(received) << received.error();
  EXPECT_EQ(*received, "after a turn");
}

TEST_F(GatedSocketTest, BusySocketLetsOtherTasksRun) {
  auto socket = listener();
  for (int i = 0; i < 100; ++i) peer.send_to(asio::buffer(std::string("queued")), socket->local_endpoint());
  bool other_ran = false;
  bool other_ran_before_the_end = false;
  asio::co_spawn(context, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(co_await receive(*socket));
    other_ran_before_the_end = other_ran;
  }, asio::detached);
  asio::post(context, [&] { other_ran = true; });
  context.run_for(5s);
  EXPECT_TRUE(other_ran_before_the_end);
}

TEST_F(GatedSocketTest, DiscardedRelaySocketReleasesItsAllocation) {
  auto listening = listener();
  auto relaying = relay();
  EXPECT_TRUE(relaying->is_relay());
  EXPECT_FALSE(listening->is_relay());
  EXPECT_EQ(policy->allocations(), 1u);
  listening.reset();
  EXPECT_EQ(policy->allocations(), 1u);
  relaying.reset();
  EXPECT_EQ(policy->allocations(), 0u);
}

}  // namespace
}  // namespace palvony::relay
