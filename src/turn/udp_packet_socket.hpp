// A PacketSocket over a plain Asio UDP socket: what the server's listeners and relay sockets are
// when nothing gates them, and the inner socket a gate wraps.
//
//   auto socket = UdpPacketSocket::bind(executor, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
//   auto datagram = co_await (*socket)->receive_from(asio::buffer(buffer));
//
// Receives go through Asio's reactor, which reads at once when a datagram is queued and otherwise
// reads when epoll reports one; sends are made in place and wait only when the kernel has no room.
// The socket can also be polled and moves datagrams in batches then.
//
// Thread contract: one receive_from at a time; send_to and close from any thread at any time.
#pragma once

#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>

#include "core/expected.hpp"
#include "turn/packet_socket.hpp"

namespace palvony::turn {

class UdpPacketSocket final : public PacketSocket {
 public:
  // Takes an open, bound socket.
  explicit UdpPacketSocket(udp::socket socket);
  // Opens a socket on `local` (port 0: any free port).
  static core::Expected<std::shared_ptr<UdpPacketSocket>, std::string> bind(asio::any_io_executor executor,
                                                                            const udp::endpoint& local);

  asio::awaitable<core::Expected<Datagram, std::string>> receive_from(asio::mutable_buffer buffer) override;
  asio::awaitable<core::Expected<std::size_t, std::string>> send_to(asio::const_buffer buffer,
                                                                   udp::endpoint destination,
                                                                   Traffic traffic) override;
  core::Expected<void, std::string> close() override;
  udp::endpoint local_endpoint() const override { return m_local; }

  std::optional<int> poll_handle() const override;
  core::Expected<std::size_t, std::string> receive_queued(std::span<BatchSlot> slots) override;
  core::Expected<void, std::string> send_now(std::span<const OutboundDatagram> datagrams) override;

 private:
  mutable std::mutex m_mutex;  // guards m_socket's calls against a close from another thread
  udp::socket m_socket;
  udp::endpoint m_local;
  int m_handle = -1;
  bool m_closed = false;
};

}  // namespace palvony::turn
