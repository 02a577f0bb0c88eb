#include "turn/udp_packet_socket.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>

#include "turn/turn_errors.hpp"
#include "support/run_task.hpp"

namespace palvony::turn {
namespace {

using namespace std::chrono_literals;

const udp::endpoint kAnyLoopbackPort(asio::ip::make_address("127.0.0.1"), 0);

TEST(UdpPacketSocket, SendsAndReceivesDatagrams) {
  asio::io_context context;
  auto a = UdpPacketSocket::bind(context.get_executor(), kAnyLoopbackPort);
  auto b = UdpPacketSocket::bind(context.get_executor(), kAnyLoopbackPort);
  ASSERT_TRUE(a && b);
  palvony::testing::run_task(context, [&]() -> asio::awaitable<void> {
    // More than the socket's buffer takes at once is not needed; a burst shows nothing is lost on
    // the way from the non-blocking attempt to the readiness wait.
    for (std::uint8_t i = 0; i < 50; ++i) {
      const std::uint8_t datagram[] = {i, 1, 2};
      const auto sent = co_await (*a)->send_to(asio::buffer(datagram), (*b)->local_endpoint(), Traffic::relayed);
      CO_ASSERT(sent.has_value());
      EXPECT_EQ(*sent, 3u);
    }
    std::array<std::uint8_t, 64> buffer;
    for (std::uint8_t i = 0; i < 50; ++i) {
      const auto received = co_await (*b)->receive_from(asio::buffer(buffer));
      CO_ASSERT(received.has_value());
      EXPECT_EQ(received->size, 3u);
      EXPECT_EQ(buffer[0], i);
      EXPECT_EQ(received->sender, (*a)->local_endpoint());
    }
  }());
}

TEST(UdpPacketSocket, CloseWakesAPendingReceiveFromAnotherThread) {
  asio::io_context context;
  auto socket = UdpPacketSocket::bind(context.get_executor(), kAnyLoopbackPort);
  ASSERT_TRUE(socket.has_value());
  const udp::endpoint local = (*socket)->local_endpoint();
  std::thread closer;
  const auto received = palvony::testing::run_task(context, [&]() -> asio::awaitable<core::Expected<Datagram, std::string>> {
    std::array<std::uint8_t, 64> buffer;
    closer = std::thread([&] {
      std::this_thread::sleep_for(50ms);
      EXPECT_TRUE((*socket)->close().has_value());
    });
    co_return co_await (*socket)->receive_from(asio::buffer(buffer));
  }(), 5s);
  closer.join();
  ASSERT_FALSE(received.has_value());
  EXPECT_EQ(received.error(), kSocketClosed);
  // Closing is final and idempotent; sends fail; the address stays known.
  EXPECT_TRUE((*socket)->close().has_value());
  const std::uint8_t datagram[] = {1};
  const auto sent = palvony::testing::run_task(context, (*socket)->send_to(asio::buffer(datagram), local, Traffic::relayed));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), kSocketClosed);
  EXPECT_EQ((*socket)->local_endpoint(), local);
}

TEST(UdpPacketSocket, BatchFormsMoveWhatIsQueuedWithoutWaiting) {
  asio::io_context context;
  auto a = UdpPacketSocket::bind(context.get_executor(), kAnyLoopbackPort);
  auto b = UdpPacketSocket::bind(context.get_executor(), kAnyLoopbackPort);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE((*b)->poll_handle().has_value());
  std::array<std::array<std::uint8_t, 64>, 4> buffers;
  std::array<BatchSlot, 4> slots;
  for (std::size_t i = 0; i < slots.size(); ++i) slots[i].buffer = buffers[i];
  EXPECT_EQ((*b)->receive_queued(slots).value(), 0u);

  // Loopback queues a datagram at the receiver before the send returns.
  const std::uint8_t first[] = {1, 1}, second[] = {2}, third[] = {3, 3, 3};
  const OutboundDatagram datagrams[] = {{first, (*b)->local_endpoint()},
                                        {second, (*b)->local_endpoint()},
                                        {third, (*b)->local_endpoint()}};
  ASSERT_TRUE((*a)->send_now(datagrams).has_value());
  ASSERT_EQ((*b)->receive_queued(slots).value(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(slots[i].size, datagrams[i].bytes.size());
    EXPECT_EQ(slots[i].buffer[0], i + 1);
    EXPECT_EQ(slots[i].sender, (*a)->local_endpoint());
  }
  EXPECT_EQ((*b)->receive_queued(slots).value(), 0u);

  ASSERT_TRUE((*b)->close().has_value());
  EXPECT_FALSE((*b)->poll_handle().has_value());
  EXPECT_EQ((*b)->receive_queued(slots).error(), kSocketClosed);
  EXPECT_EQ((*b)->send_now(datagrams).error(), kSocketClosed);
}

TEST(UdpPacketSocket, BindReportsABusyPort) {
  asio::io_context context;
  auto first = UdpPacketSocket::bind(context.get_executor(), kAnyLoopbackPort);
  ASSERT_TRUE(first.has_value());
  const auto second = UdpPacketSocket::bind(context.get_executor(), (*first)->local_endpoint());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "Address already in use");
}

}  // namespace
}  // namespace palvony::turn
