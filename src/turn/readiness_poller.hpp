// Waits for any of many descriptors to become readable with one wait on the executor, and then
// names the ready ones: how the TURN server serves all its sockets without a wait per datagram.
// On Linux it is an epoll instance, level-triggered, watched by Asio's own reactor.
//
//   auto poller = ReadinessPoller::create(strand);
//   (*poller)->add(socket_descriptor, key);
//   std::uint64_t keys[64];
//   auto ready = co_await (*poller)->wait(keys);
//   for (std::size_t i = 0; ready && i < *ready; ++i) serve(keys[i]);
//
// Thread contract: one thread or strand at a time; a descriptor is removed before it is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "core/expected.hpp"

namespace palvony::turn {

namespace asio = boost::asio;

class ReadinessPoller {
 public:
  static core::Expected<std::unique_ptr<ReadinessPoller>, std::string> create(asio::any_io_executor executor);
  ReadinessPoller(const ReadinessPoller&) = delete;
  ReadinessPoller& operator=(const ReadinessPoller&) = delete;

  // Watches `descriptor` for readability; `key` is what ready() answers for it.
  core::Expected<void, std::string> add(int descriptor, std::uint64_t key);
  void remove(int descriptor);
  // Resumes once some watched descriptor is readable, with the keys of the readable ones (at most
  // keys.size(); possibly none, when another reader took what was there); with an error once
  // closed.
  asio::awaitable<core::Expected<std::size_t, boost::system::error_code>> wait(std::span<std::uint64_t> keys);
  // The keys of descriptors readable now, at most keys.size() of them, without waiting.
  std::size_t ready(std::span<std::uint64_t> keys);
  // Final; ends a pending wait.
  void close();

 private:
  explicit ReadinessPoller(asio::posix::stream_descriptor instance) : m_instance(std::move(instance)) {}
  asio::posix::stream_descriptor m_instance;
};

}  // namespace palvony::turn
