#include "relay/gated_socket.hpp"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "relay/hook_errors.hpp"
#include "turn/datagram_batch.hpp"

namespace palvony::relay {

namespace {

core::Unexpected<std::string> failure(std::string_view text) { return core::unexpected(std::string(text)); }

constexpr int kReadsBeforeYield = 16;

constexpr std::uint8_t kMagicCookie[] = {0x21, 0x12, 0xA4, 0x42};

}  // namespace

bool is_relayable_packet(crypto::ByteView datagram) {
  const std::size_t size = datagram.size();
  if (size < 12) return false;
  const std::uint8_t first = datagram[0];
  // STUN: 0-3, with the magic cookie of RFC 5389 in bytes 4 to 7.
  if (first <= 3) return size >= 20 && std::equal(std::begin(kMagicCookie), std::end(kMagicCookie), &datagram[4]);
  // DTLS: 20-63 by the first byte alone (RFC 7983 section 7, RFC 9443): DTLS 1.3's encrypted
  // records have a unified header (RFC 9147 section 4) whose second byte is a sequence number.
  if (first >= 20 && first <= 63) return size >= 13;
  // RTP and RTCP: 128-191.
  return first >= 128 && first <= 191;
}

turn::PermissionHandler admitted_peers_only(std::shared_ptr<RelayPolicy> policy) {
  return [policy = std::move(policy)](const udp::endpoint&, const asio::ip::address& peer) {
    return policy->admits(peer);
  };
}

GatedSocket::GatedSocket(std::shared_ptr<udp::socket> socket, std::shared_ptr<RelayPolicy> policy)
    : GatedSocket(std::move(socket), std::move(policy), std::nullopt, PayloadFilter::any) {}

GatedSocket::GatedSocket(std::shared_ptr<udp::socket> socket, CountedAllocation allocation, PayloadFilter filter)
    : GatedSocket(std::move(socket), nullptr, std::move(allocation), filter) {}

GatedSocket::GatedSocket(std::shared_ptr<udp::socket> socket, std::shared_ptr<RelayPolicy> policy,
                         std::optional<CountedAllocation> allocation, PayloadFilter filter)
    : m_socket(std::move(socket)),
      // A relay socket's policy is its allocation's; m_allocation is initialised after m_policy.
      m_policy(allocation ? allocation->policy() : std::move(policy)),
      m_allocation(std::move(allocation)),
      m_filter(filter),
      m_wake(m_socket->get_executor(), 0),
      m_recheck(m_socket->get_executor()) {
  // Receives and sends are first tried at once, and only wait when the socket would block. A
  // socket that is not open fails every operation instead, so the error can be ignored.
  boost::system::error_code ignored;
  m_socket->non_blocking(true, ignored);
}

// Forwards a cancellation of an operation on the inner socket while holding the socket lock
// shared: a cancellation reaches into the socket's reactor state, which close changes.
class GatedSocket::LockedCancellation {
 public:
  explicit LockedCancellation(std::shared_mutex& mutex) : m_mutex(mutex) {}
  void operator()(asio::cancellation_type type) {
    std::shared_lock lock(m_mutex);
    m_inner.emit(type);
  }
  asio::cancellation_slot slot() { return m_inner.slot(); }

 private:
  std::shared_mutex& m_mutex;
  asio::cancellation_signal m_inner;
};

template <typename Handler, typename Start>
void GatedSocket::start_locked(Handler handler, Start start) {
  auto outer = asio::get_associated_cancellation_slot(handler);
  std::shared_lock lock(m_io_mutex);
  if (outer.is_connected()) {
    auto& forwarder = outer.template emplace<LockedCancellation>(m_io_mutex);
    start(asio::bind_cancellation_slot(forwarder.slot(), std::move(handler)));
  } else {
    start(std::move(handler));
  }
}

template <typename Token>
auto GatedSocket::async_wait_readable(Token&& token) {
  return asio::async_initiate<Token, void(boost::system::error_code)>(
      [this](auto handler) {
        start_locked(std::move(handler), [this](auto bound) {
          m_socket->async_wait(udp::socket::wait_read, std::move(bound));
        });
      },
      token);
}

template <typename Token>
auto GatedSocket::async_send_to(asio::const_buffer buffer, const udp::endpoint& destination, Token&& token) {
  return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
      [this](auto handler, asio::const_buffer buffer, udp::endpoint destination) {
        start_locked(std::move(handler), [&](auto bound) {
          m_socket->async_send_to(buffer, destination, std::move(bound));
        });
      },
      token, buffer, destination);
}

bool GatedSocket::admits(crypto::ByteView payload, const asio::ip::address& peer) const {
  if (!m_policy->admits(peer)) return false;
  return !is_relay() || m_filter == PayloadFilter::any || is_relayable_packet(payload);
}

bool GatedSocket::passes_out(crypto::ByteView payload, const asio::ip::address& destination,
                             turn::Traffic traffic) {
  if (!admits(payload, destination)) return false;
  // Charged last, so that nothing dropped for another reason costs the lease anything.
  return traffic == turn::Traffic::answer || m_policy->spend(payload.size());
}

asio::awaitable<core::Expected<GatedSocket::Wake, std::string>> GatedSocket::wait_for_datagram() {
  m_recheck.expires_after(kReceiveRecheckPeriod);
  // Whichever comes first wins and the others are cancelled; simultaneous ones in no fixed order.
  auto [order, readable_error, wake_error, timer_error] =
      co_await asio::experimental::make_parallel_group(async_wait_readable(asio::deferred),
                                                       m_wake.async_receive(asio::deferred),
                                                       m_recheck.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  // Closing the inner socket aborts its wait: that is the close waking us too. Any other error
  // means the caller cancelled the receive.
  const bool closed = m_closed.load(std::memory_order_acquire);
  switch (order[0]) {
    case 0:
      if (!readable_error) co_return Wake::readable;
      if (closed) co_return Wake::stopped;
      co_return failure(readable_error.message());
    case 1:
      if (closed || wake_error == asio::experimental::error::channel_closed) co_return Wake::stopped;
      co_return failure(wake_error.message());
    default:
      if (!timer_error) co_return Wake::recheck;
      if (closed) co_return Wake::stopped;
      co_return failure(timer_error.message());
  }
}

asio::awaitable<core::Expected<turn::Datagram, std::string>> GatedSocket::receive_from(asio::mutable_buffer buffer) {
  for (;;) {
    if (m_closed.load(std::memory_order_acquire)) co_return failure(hook_errors::kRelayClosed);
    // Datagrams already queued are read without waiting; every so often the loop yields, so that
    // a busy socket does not keep its thread from the server's other tasks.
    if (++m_reads_without_wait > kReadsBeforeYield) {
      m_reads_without_wait = 0;
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    turn::Datagram datagram;
    boost::system::error_code error;
    {
      std::shared_lock lock(m_io_mutex);
      datagram.size = m_socket->receive_from(buffer, datagram.sender, 0, error);
    }
    if (turn::would_block(error)) {
      m_reads_without_wait = 0;
      auto wake = co_await wait_for_datagram();
      if (!wake) co_return core::unexpected(std::move(wake).error());
      if (*wake == Wake::stopped) co_return failure(hook_errors::kRelayStopped);
      continue;
    }
    if (error) {
      if (m_closed.load(std::memory_order_acquire)) co_return failure(hook_errors::kRelayStopped);
      co_return failure(error.message());
    }
    const crypto::ByteView payload(static_cast<const std::uint8_t*>(buffer.data()), datagram.size);
    if (admits(payload, datagram.sender.address())) co_return datagram;
  }
}

asio::awaitable<core::Expected<std::size_t, std::string>> GatedSocket::send_to(asio::const_buffer buffer,
                                                                              udp::endpoint destination,
                                                                              turn::Traffic traffic) {
  const std::size_t size = buffer.size();
  const crypto::ByteView payload(static_cast<const std::uint8_t*>(buffer.data()), size);
  if (m_closed.load(std::memory_order_acquire) || !passes_out(payload, destination.address(), traffic)) {
    co_return size;
  }

  boost::system::error_code error;
  std::size_t sent = 0;
  bool dropped = false;
  {
    std::shared_lock lock(m_io_mutex);
    // A close that came in between has already closed the descriptor: drop, as after close.
    if (m_closed.load(std::memory_order_acquire)) {
      dropped = true;
    } else {
      sent = m_socket->send_to(buffer, destination, 0, error);
    }
  }
  if (dropped) co_return size;
  if (turn::would_block(error)) {
    std::tie(error, sent) = co_await async_send_to(buffer, destination, asio::as_tuple(asio::use_awaitable));
  }
  if (error) {
    if (m_closed.load(std::memory_order_acquire)) co_return size;
    co_return failure(error.message());
  }
  co_return sent;
}

core::Expected<void, std::string> GatedSocket::close() {
  m_closed.store(true, std::memory_order_seq_cst);
  m_wake.close();
  boost::system::error_code error;
  {
    std::unique_lock lock(m_io_mutex);
    m_socket->close(error);
  }
  if (error) return failure(error.message());
  return {};
}

std::optional<int> GatedSocket::poll_handle() const {
  std::shared_lock lock(m_io_mutex);
  if (m_closed.load(std::memory_order_acquire) || !m_socket->is_open()) return std::nullopt;
  return m_socket->native_handle();
}

core::Expected<std::size_t, std::string> GatedSocket::receive_queued(std::span<turn::BatchSlot> slots) {
  if (m_closed.load(std::memory_order_acquire)) return failure(hook_errors::kRelayClosed);
  core::Expected<std::size_t, boost::system::error_code> received = std::size_t{0};
  {
    std::shared_lock lock(m_io_mutex);
    if (m_closed.load(std::memory_order_acquire)) return failure(hook_errors::kRelayStopped);
    received = turn::read_queued(m_socket->native_handle(), slots);
  }
  if (!received) {
    if (m_closed.load(std::memory_order_acquire)) return failure(hook_errors::kRelayStopped);
    return failure(received.error().message());
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < *received; ++i) {
    const crypto::ByteView payload(slots[i].buffer.data(), slots[i].size);
    if (!admits(payload, slots[i].sender.address())) continue;
    if (kept != i) std::swap(slots[kept], slots[i]);
    ++kept;
  }
  return kept;
}

core::Expected<void, std::string> GatedSocket::send_now(std::span<const turn::OutboundDatagram> datagrams) {
  std::array<turn::OutboundDatagram, turn::kMaxBatch> passing;
  while (!datagrams.empty() && !m_closed.load(std::memory_order_acquire)) {
    const std::size_t chunk = std::min(datagrams.size(), passing.size());
    std::size_t count = 0;
    for (const turn::OutboundDatagram& datagram : datagrams.first(chunk)) {
      if (passes_out(datagram.bytes, datagram.destination.address(), datagram.traffic)) passing[count++] = datagram;
    }
    datagrams = datagrams.subspan(chunk);
    std::shared_lock lock(m_io_mutex);
    // A close that came in between has already closed the descriptor: drop, as after close.
    if (m_closed.load(std::memory_order_acquire)) break;
    const auto ready = std::span<const turn::OutboundDatagram>(passing.data(), count);
    const std::size_t done = turn::write_queued(m_socket->native_handle(), ready);
    // What waits for room has passed the gate and been charged already.
    if (done < count) turn::send_when_writable(*m_socket, ready.subspan(done));
  }
  return {};
}

udp::endpoint GatedSocket::local_endpoint() const {
  std::shared_lock lock(m_io_mutex);
  boost::system::error_code ignored;
  return m_socket->local_endpoint(ignored);
}

}  // namespace palvony::relay
