// The wrapper around every UDP socket of the relay's TURN server, the listening socket and each
// relay socket: it lets through only traffic to and from the lease's peers, on relay sockets only
// packets that look like media or its signalling (RFC 7983), and only as much relayed traffic as
// the lease's bandwidth allows. Dropped datagrams raise nothing: a sender sees success, a receiver
// waits for the next.
//
// The bandwidth is charged once per relayed datagram, when the node sends it on (to a peer, or to
// the client as ChannelData or a Data indication), after every other check: what is received is
// not charged, since the server may still drop it, and the server's answers to requests are never
// charged, so that a flood of data cannot starve the protocol. Answers are not bounded otherwise:
// each answers one request from a lease peer, goes only to a lease peer, and is at most a few
// times the size of that request.
//
//   auto listener = std::make_shared<relay::GatedSocket>(bound_socket, policy);
//   auto datagram = co_await listener->receive_from(asio::buffer(storage));
//
// Thread contract: one receive at a time; send_to and close from any task at any time.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/crypto/bytes.hpp"
#include "relay/relay_policy.hpp"
#include "turn/packet_socket.hpp"
#include "turn/turn_server_config.hpp"

namespace palvony::relay {

namespace asio = boost::asio;
using udp = asio::ip::udp;

// How often a pending receive looks at the closed flag when nothing wakes it.
inline constexpr std::chrono::milliseconds kReceiveRecheckPeriod{250};

// Whether relay sockets examine the payload. `any` exists for interoperability tests and
// benchmarks whose clients send no media; the node itself always uses `relayable_only`.
enum class PayloadFilter { relayable_only, any };

// STUN, DTLS (any version), RTP or RTCP by their first bytes (RFC 7983 section 7); TURN
// ChannelData and everything shorter than 12 bytes are not relayable.
bool is_relayable_packet(crypto::ByteView datagram);

// The server's permission hook that goes with the gate: a permission or channel for a peer the
// lease does not admit is refused with 403 (RFC 5766 section 9) instead of being granted for
// traffic that the gate would drop.
turn::PermissionHandler admitted_peers_only(std::shared_ptr<RelayPolicy> policy);

class GatedSocket final : public turn::PacketSocket {
 public:
  // The listening socket; datagrams are gated by peer and, relayed ones, by bandwidth; their content
  // is not examined.
  GatedSocket(std::shared_ptr<udp::socket> socket, std::shared_ptr<RelayPolicy> policy);
  // A relay socket; it keeps `allocation` counted until it is discarded.
  GatedSocket(std::shared_ptr<udp::socket> socket, CountedAllocation allocation,
              PayloadFilter filter = PayloadFilter::relayable_only);
  GatedSocket(const GatedSocket&) = delete;
  GatedSocket& operator=(const GatedSocket&) = delete;

  // Waits for a datagram that passes the gate. Fails with "relay closed" once closed, with
  // "relay stopped" when close wakes it, or with the inner socket's error.
  asio::awaitable<core::Expected<turn::Datagram, std::string>> receive_from(asio::mutable_buffer buffer) override;
  // Sends a datagram that passes the gate; one that does not is reported as sent in full. Relayed
  // traffic is charged to the lease's bucket, answers are not.
  asio::awaitable<core::Expected<std::size_t, std::string>> send_to(asio::const_buffer buffer,
                                                                   udp::endpoint destination,
                                                                   turn::Traffic traffic) override;
  // Wakes every pending receive, then closes the inner socket.
  core::Expected<void, std::string> close() override;
  udp::endpoint local_endpoint() const override;

  // The batch forms for a server that polls the inner socket itself, with the same gate per
  // datagram: receive_queued keeps what passes and fails like receive_from once closed; send_now
  // sends what passes and drops the rest as if sent.
  std::optional<int> poll_handle() const override;
  core::Expected<std::size_t, std::string> receive_queued(std::span<turn::BatchSlot> slots) override;
  core::Expected<void, std::string> send_now(std::span<const turn::OutboundDatagram> datagrams) override;

  bool is_relay() const { return m_allocation.has_value(); }

 private:
  enum class Wake { readable, recheck, stopped };

  GatedSocket(std::shared_ptr<udp::socket> socket, std::shared_ptr<RelayPolicy> policy,
              std::optional<CountedAllocation> allocation, PayloadFilter filter);

  // Whether a datagram of `payload` to or from `peer` may pass: a peer of the lease and, on a relay
  // socket, relayable. Charges nothing.
  bool admits(crypto::ByteView payload, const asio::ip::address& peer) const;
  // Whether a datagram may be sent to `destination`; relayed traffic that may is charged.
  bool passes_out(crypto::ByteView payload, const asio::ip::address& destination, turn::Traffic traffic);
  asio::awaitable<core::Expected<Wake, std::string>> wait_for_datagram();

  class LockedCancellation;
  // Starts an operation on the inner socket under the socket lock, with its cancellation forwarded
  // under that lock too.
  template <typename Handler, typename Start>
  void start_locked(Handler handler, Start start);
  template <typename Token>
  auto async_wait_readable(Token&& token);
  template <typename Token>
  auto async_send_to(asio::const_buffer buffer, const udp::endpoint& destination, Token&& token);

  // The inner socket's state is changed by close while other tasks use it: operations on it take
  // this lock shared, close takes it exclusively, so no task touches a descriptor being closed.
  mutable std::shared_mutex m_io_mutex;
  const std::shared_ptr<udp::socket> m_socket;
  const std::shared_ptr<RelayPolicy> m_policy;
  // Set for relay sockets only; releases the allocation when the socket is discarded.
  const std::optional<CountedAllocation> m_allocation;
  const PayloadFilter m_filter;
  std::atomic<bool> m_closed{false};
  // The wake-up signal: closing the channel completes every receive waiting on it.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> m_wake;
  // The 250 ms turn of the one pending receive, and its count of reads that did not wait; both
  // belong to the one receive at a time.
  asio::steady_timer m_recheck;
  int m_reads_without_wait = 0;
};

}  // namespace palvony::relay
