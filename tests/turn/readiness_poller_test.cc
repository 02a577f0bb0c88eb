#include "turn/readiness_poller.hpp"

#include <gtest/gtest.h>

#include <array>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "support/run_task.hpp"

namespace palvony::turn {
namespace {

using namespace std::chrono_literals;
using udp = asio::ip::udp;

const udp::endpoint kAnyLoopbackPort(asio::ip::make_address("127.0.0.1"), 0);

class ReadinessPollerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = ReadinessPoller::create(context.get_executor());
    ASSERT_TRUE(made.has_value()) << made.error();
    poller = std::move(*made);
    ASSERT_TRUE(poller->add(watched.native_handle(), kKey).has_value());
  }

  // Loopback queues a datagram at the receiver before the send returns.
  void send_one() { sender.send_to(asio::buffer(std::string("x")), watched.local_endpoint()); }
  void read_one() {
    std::array<char, 8> data;
    udp::endpoint from;
    watched.receive_from(asio::buffer(data), from);
  }
  std::size_t wait_once() {
    return palvony::testing::run_task(context, [&]() -> asio::awaitable<std::size_t> {
      const auto ready = co_await poller->wait(keys);
      EXPECT_TRUE(ready.has_value());
      co_return ready ? *ready : 0;
    }(), 2s);
  }

  static constexpr std::uint64_t kKey = 7;
  asio::io_context context;
  udp::socket watched{context, kAnyLoopbackPort};
  udp::socket sender{context, kAnyLoopbackPort};
  std::unique_ptr<ReadinessPoller> poller;
  std::array<std::uint64_t, 4> keys{};
};

// A socket that was readable before the wait, or that is left readable after one, is named by the
// next wait: the server reads a bounded batch per round and must not lose what is left.
TEST_F(ReadinessPollerTest, NamesWhatIsStillReadableAtEveryWait) {
  send_one();
  send_one();
  ASSERT_EQ(wait_once(), 1u);
  EXPECT_EQ(keys[0], kKey);
  read_one();
  ASSERT_EQ(wait_once(), 1u);
  EXPECT_EQ(keys[0], kKey);
  read_one();
  EXPECT_EQ(poller->ready(keys), 0u);

  // Drained: the wait resumes on the next arrival.
  asio::steady_timer later(context, 20ms);
  later.async_wait([&](boost::system::error_code) { send_one(); });
  ASSERT_EQ(wait_once(), 1u);
  EXPECT_EQ(keys[0], kKey);
  read_one();

  // A removed socket is not named any more.
  poller->remove(watched.native_handle());
  send_one();
  EXPECT_EQ(poller->ready(keys), 0u);
}

TEST_F(ReadinessPollerTest, CloseEndsAPendingWait) {
  asio::steady_timer later(context, 20ms);
  later.async_wait([&](boost::system::error_code) { poller->close(); });
  const auto ready = palvony::testing::run_task(context, poller->wait(keys), 2s);
  EXPECT_FALSE(ready.has_value());
  EXPECT_FALSE(poller->add(watched.native_handle(), kKey).has_value());
  EXPECT_EQ(poller->ready(keys), 0u);
}

}  // namespace
}  // namespace palvony::turn
