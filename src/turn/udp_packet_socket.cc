/*
 * Wraps one non-blocking UDP socket for two kinds of caller: coroutines that wait for a single
 * datagram, and a poller that reads or writes batches in place. Once constructed, the socket is
 * touched only under m_mutex, which is released before a coroutine suspends. close() sets m_closed
 * under the same mutex, and the other calls turn that flag into kSocketClosed or, for the poll
 * handle, nullopt.
 */
#include "turn/udp_packet_socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "turn/datagram_batch.hpp"
#include "turn/turn_errors.hpp"

namespace palvony::turn {

namespace {

using boost::system::error_code;

// Used by receive_from() alone; send_to() repeats only an interrupted call and reports the other
// errors here to its caller.
bool is_retry(const error_code& error) {
  return error == asio::error::interrupted ||
         // An ICMP error about an earlier datagram: it concerns that peer only, not this socket.
         error == asio::error::connection_refused || error == asio::error::connection_reset ||
         error == asio::error::host_unreachable || error == asio::error::network_unreachable;
}

}  // namespace

// These overloads throw on failure, so the socket must already be open.
UdpPacketSocket::UdpPacketSocket(udp::socket socket) : m_socket(std::move(socket)) {
  m_socket.non_blocking(true);
  m_local = m_socket.local_endpoint();
  m_handle = m_socket.native_handle();
}

core::Expected<std::shared_ptr<UdpPacketSocket>, std::string> UdpPacketSocket::bind(asio::any_io_executor executor,
                                                                                   const udp::endpoint& local) {
  // Each step runs only if the one before succeeded, so the first error is the one returned, and
  // the local socket closes itself on that path. With port 0 the system picks the port, which the
  // constructor then reads back.
  udp::socket socket(executor);
  error_code error;
  socket.open(local.protocol(), error);
  if (!error) socket.bind(local, error);
  if (!error) socket.non_blocking(true, error);
  if (error) return core::unexpected(error.message());
  return std::make_shared<UdpPacketSocket>(std::move(socket));
}

asio::awaitable<core::Expected<Datagram, std::string>> UdpPacketSocket::receive_from(asio::mutable_buffer buffer) {
  // Asio's receive first reads at once and otherwise leaves the read to the reactor, which needs no
  // change of the epoll registration (a readiness wait would re-arm it every time).
  Datagram datagram;
  auto token = asio::as_tuple(asio::use_awaitable);
  for (;;) {
    auto [error, size] = co_await asio::async_initiate<decltype(token), void(error_code, std::size_t)>(
        [this, buffer, &datagram](auto handler) {
          // Held only while the receive is started, so close() can get the mutex and end a receive
          // that is pending.
          std::lock_guard lock(m_mutex);
          // On a closed socket the receive completes at once with an error.
          m_socket.async_receive_from(buffer, datagram.sender, std::move(handler));
        },
        token);
    if (!error) {
      datagram.size = size;
      co_return datagram;
    }
    {
      // Checked before the error itself, so a receive ended by close() reports kSocketClosed
      // instead of Asio's cancellation text.
      std::lock_guard lock(m_mutex);
      if (m_closed) co_return core::unexpected(std::string(kSocketClosed));
    }
    if (!is_retry(error)) co_return core::unexpected(error.message());
  }
}

asio::awaitable<core::Expected<std::size_t, std::string>> UdpPacketSocket::send_to(asio::const_buffer buffer,
                                                                                  udp::endpoint destination,
                                                                                  Traffic) {
  // A send nearly always fits at once: it is made in place, without a hop through the executor.
  for (;;) {
    error_code error;
    std::size_t sent = 0;
    {
      std::lock_guard lock(m_mutex);
      if (m_closed) co_return core::unexpected(std::string(kSocketClosed));
      sent = m_socket.send_to(buffer, destination, 0, error);
    }
    if (!error) co_return sent;
    if (error == asio::error::interrupted) continue;
    if (!would_block(error)) co_return core::unexpected(error.message());
    // Only a full send buffer gets here; the asynchronous send below then waits for room.
    break;
  }
  auto token = asio::as_tuple(asio::use_awaitable);
  auto [error, sent] = co_await asio::async_initiate<decltype(token), void(error_code, std::size_t)>(
      [this, buffer, &destination](auto handler) {
        std::lock_guard lock(m_mutex);
        m_socket.async_send_to(buffer, destination, std::move(handler));
      },
      token);
  if (!error) co_return sent;
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) co_return core::unexpected(std::string(kSocketClosed));
  }
  co_return core::unexpected(error.message());
}

std::optional<int> UdpPacketSocket::poll_handle() const {
  std::lock_guard lock(m_mutex);
  // After close() the system may give the same descriptor number to another socket, so it is no
  // longer handed out.
  if (m_closed) return std::nullopt;
  return m_handle;
}

core::Expected<std::size_t, std::string> UdpPacketSocket::receive_queued(std::span<BatchSlot> slots) {
  std::lock_guard lock(m_mutex);
  if (m_closed) return core::unexpected(std::string(kSocketClosed));
  auto received = read_queued(m_socket.native_handle(), slots);
  if (!received) return core::unexpected(received.error().message());
  return *received;
}

core::Expected<void, std::string> UdpPacketSocket::send_now(std::span<const OutboundDatagram> datagrams) {
  std::lock_guard lock(m_mutex);
  if (m_closed) return core::unexpected(std::string(kSocketClosed));
  const std::size_t done = write_queued(m_socket.native_handle(), datagrams);
  // With 5 datagrams and done at 3, subspan(3) hands over the last two. The caller gets success in
  // either case.
  if (done < datagrams.size()) send_when_writable(m_socket, datagrams.subspan(done));
  return {};
}

core::Expected<void, std::string> UdpPacketSocket::close() {
  std::lock_guard lock(m_mutex);
  if (m_closed) return {};
  // Set before the socket closes and kept even if closing fails, so a second call does nothing and
  // returns success.
  m_closed = true;
  error_code error;
  m_socket.close(error);
  if (error) return core::unexpected(error.message());
  return {};
}

}  // namespace palvony::turn
