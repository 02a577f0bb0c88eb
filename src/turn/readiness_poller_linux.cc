/*
 * An epoll instance is itself a pollable descriptor, so it is wrapped in an Asio stream_descriptor
 * and waited on like a single socket. create() opens the instance, add() and remove() edit its
 * watch set, and wait() suspends on it before calling ready(), which collects the keys with a
 * zero-timeout epoll_wait. The wrapped descriptor is the sole state: once close() has run, add()
 * reports an error, remove() returns at once and ready() answers 0.
 */
#include "turn/readiness_poller.hpp"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace palvony::turn {

namespace {

// Bounds the stack array in ready(): a caller with room for 200 keys still gets at most 64 per
// call.
constexpr std::size_t kMaxEvents = 64;

std::string error_text(int error) {
  return boost::system::error_code(error, boost::system::system_category()).message();
}

}  // namespace

core::Expected<std::unique_ptr<ReadinessPoller>, std::string> ReadinessPoller::create(asio::any_io_executor executor) {
  const int instance = ::epoll_create1(EPOLL_CLOEXEC);
  if (instance < 0) return core::unexpected(error_text(errno));
  asio::posix::stream_descriptor descriptor(std::move(executor));
  boost::system::error_code error;
  // The descriptor owns the instance only once assign() succeeds, so the failure path below has to
  // close the raw number itself.
  descriptor.assign(instance, error);
  if (error) {
    ::close(instance);
    return core::unexpected(error.message());
  }
  return std::unique_ptr<ReadinessPoller>(new ReadinessPoller(std::move(descriptor)));
}

core::Expected<void, std::string> ReadinessPoller::add(int descriptor, std::uint64_t key) {
  if (!m_instance.is_open()) return core::unexpected(error_text(EBADF));
  // Level-triggered: a socket left with datagrams after one batch is named again by ready().
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = key;
  if (::epoll_ctl(m_instance.native_handle(), EPOLL_CTL_ADD, descriptor, &event) != 0) {
    return core::unexpected(error_text(errno));
  }
  return {};
}

void ReadinessPoller::remove(int descriptor) {
  if (!m_instance.is_open()) return;
  // Deleting ignores the event, but older kernels reject a null pointer here.
  epoll_event unused{};
  (void)::epoll_ctl(m_instance.native_handle(), EPOLL_CTL_DEL, descriptor, &unused);
}

asio::awaitable<core::Expected<std::size_t, boost::system::error_code>> ReadinessPoller::wait(
    std::span<std::uint64_t> keys) {
  // Asio watches the instance edge-triggered, but re-arms it when a wait starts, which reports
  // readiness that was already there or that came while no wait was pending.
  auto [error] = co_await m_instance.async_wait(asio::posix::descriptor_base::wait_read,
                                                asio::as_tuple(asio::use_awaitable));
  if (error) co_return core::unexpected(error);
  co_return ready(keys);
}

std::size_t ReadinessPoller::ready(std::span<std::uint64_t> keys) {
  if (!m_instance.is_open() || keys.empty()) return 0;
  std::array<epoll_event, kMaxEvents> events;
  const int capacity = static_cast<int>(std::min(keys.size(), kMaxEvents));
  int count = 0;
  // EINTR is retried; any other failure ends as zero keys, the same answer as nothing being ready.
  do {
    count = ::epoll_wait(m_instance.native_handle(), events.data(), capacity, 0);
  } while (count < 0 && errno == EINTR);
  if (count <= 0) return 0;
  for (int i = 0; i < count; ++i) keys[static_cast<std::size_t>(i)] = events[static_cast<std::size_t>(i)].data.u64;
  return static_cast<std::size_t>(count);
}

void ReadinessPoller::close() {
  boost::system::error_code ignored;
  m_instance.close(ignored);
}

}  // namespace palvony::turn
