// The only view the TURN server has of a UDP socket, so that a gate can wrap the real one.
//
// A socket may also offer a descriptor to poll: the server then waits for readiness of all its
// sockets at once and moves datagrams in batches, without a wait per datagram. The batch
// operations never wait.
//
// Thread contract: one receive_from or receive_queued at a time per socket; send_to, send_now and
// close may be called from any task at any time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/udp.hpp>

#include "core/expected.hpp"

namespace palvony::turn {

namespace asio = boost::asio;
using udp = asio::ip::udp;

struct Datagram {
  std::size_t size = 0;
  udp::endpoint sender;
};

// One datagram of a batch receive: the caller gives the buffer, the socket fills in the rest.
struct BatchSlot {
  std::span<std::uint8_t> buffer;
  std::size_t size = 0;
  udp::endpoint sender;
};

// What a datagram that the server sends is, so that a gate can meter relayed traffic and never the
// server's own answers: `relayed` is a client's data on its way to a peer or a peer's data on its
// way to the client (ChannelData, Data indications); `answer` is a response to a request.
enum class Traffic { relayed, answer };

// One datagram of a batch send.
struct OutboundDatagram {
  std::span<const std::uint8_t> bytes;
  udp::endpoint destination;
  Traffic traffic = Traffic::relayed;
};

class PacketSocket {
 public:
  virtual ~PacketSocket() = default;

  // Waits for one datagram. An error (an English text) means the socket will not deliver again.
  virtual asio::awaitable<core::Expected<Datagram, std::string>> receive_from(asio::mutable_buffer buffer) = 0;
  // Sends one datagram; answers the bytes sent or an error text.
  virtual asio::awaitable<core::Expected<std::size_t, std::string>> send_to(asio::const_buffer buffer,
                                                                           udp::endpoint destination,
                                                                           Traffic traffic) = 0;
  // Final; wakes a pending receive_from.
  virtual core::Expected<void, std::string> close() = 0;
  virtual udp::endpoint local_endpoint() const = 0;

  // The descriptor that becomes readable when a datagram is queued, for a socket that can be
  // polled; nullopt for one that cannot (the server then uses receive_from and send_to). It is
  // valid until close, and the two batch operations below are for such sockets only.
  virtual std::optional<int> poll_handle() const { return std::nullopt; }
  // Takes the datagrams queued now, at most one per slot, without waiting. The kept ones are
  // moved to the front of `slots` and counted in the answer (0: nothing queued or nothing kept).
  // An error means the socket will not deliver again.
  virtual core::Expected<std::size_t, std::string> receive_queued(std::span<BatchSlot> slots);
  // Sends every datagram without making the caller wait: what does not fit at once is copied and
  // sent when there is room. Failures of single datagrams are not reported, as with send_to; an
  // error means the socket cannot send at all.
  virtual core::Expected<void, std::string> send_now(std::span<const OutboundDatagram> datagrams);
};

}  // namespace palvony::turn
