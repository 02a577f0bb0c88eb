// The state of a TurnServer shared by the files that implement it: the per-round buffers and
// constants, the datagram to send once a handler is done, and the Impl that owns allocations,
// reservations, the poller and the server's tasks. Private to the server's own .cc files.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "turn/allocation.hpp"
#include "turn/datagram_batch.hpp"
#include "turn/nonce.hpp"
#include "turn/readiness_poller.hpp"
#include "turn/stun_message.hpp"
#include "turn/turn_errors.hpp"
#include "turn/turn_server.hpp"

namespace palvony::turn {

// The largest UDP payload over IPv4; bigger datagrams cannot arrive.
constexpr std::size_t kMaxPayload = 65507;
constexpr std::size_t kReceiveBufferSize = 65536;
// Room before a relayed datagram for the longest header put in front of it: a Data indication with
// an IPv6 XOR-PEER-ADDRESS (20 + 24 + 4). A ChannelData header needs 4.
constexpr std::size_t kHeadroom = stun::kHeaderSize + 24 + 4;
constexpr std::size_t kTailroom = 4;
constexpr std::size_t kResponseBufferSize = 1280;
constexpr std::size_t kMaxUnknownListed = 16;
constexpr auto kSweepInterval = std::chrono::seconds(1);
// RFC 5766 section 14.9: a reservation is kept about 30 seconds.
constexpr auto kReservationLifetime = std::chrono::seconds(30);
constexpr std::size_t kReservationTokenSize = 8;
// A round of the poller reads into this many slots before its sends go out; one socket takes at
// most kSlotsPerRead of them per turn, so that no socket starves the others.
constexpr std::size_t kRoundSlots = 32;
constexpr std::size_t kSlotsPerRead = 16;
constexpr std::size_t kSlotSize = kHeadroom + kReceiveBufferSize + kTailroom;
// The most ready sockets one round serves; those left over are named again by the next wait.
constexpr std::size_t kEventsPerRound = 64;

using ResponseBuffer = std::array<std::uint8_t, kResponseBufferSize>;
using Bytes = std::span<const std::uint8_t>;

inline bool same_family(const asio::ip::address& a, const asio::ip::address& b) { return a.is_v4() == b.is_v4(); }

// Relay sockets may be dual-stack; permissions are kept in the family the client named.
inline udp::endpoint unmapped(const udp::endpoint& endpoint) {
  const auto ip = endpoint.address();
  if (ip.is_v6() && ip.to_v6().is_v4_mapped()) {
    return udp::endpoint(asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6()), endpoint.port());
  }
  return endpoint;
}

inline udp::endpoint for_socket(const udp::endpoint& destination, const udp::endpoint& local) {
  if (local.address().is_v6() && destination.address().is_v4()) {
    return udp::endpoint(asio::ip::make_address_v6(asio::ip::v4_mapped, destination.address().to_v4()),
                         destination.port());
  }
  return destination;
}

inline std::uint32_t whole_seconds(std::chrono::steady_clock::duration duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  if (seconds <= 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(seconds, std::numeric_limits<std::uint32_t>::max()));
}

// A datagram to send once handling is done: the sending is the only wait on the hot path, so the
// handlers stay plain functions and cost no coroutine frame. The socket is held for the wait.
struct Outgoing {
  std::shared_ptr<PacketSocket> socket;
  Bytes bytes;
  udp::endpoint destination;
  Traffic traffic = Traffic::relayed;

  asio::awaitable<void> send() const {
    if (socket) (void)co_await socket->send_to(asio::buffer(bytes.data(), bytes.size()), destination, traffic);
  }
};

// A datagram the round sends once its reading is done; the bytes live in the round's slots.
struct Queued {
  std::shared_ptr<PacketSocket> socket;
  OutboundDatagram datagram;
};

// One request being answered.
struct Request {
  const stun::StunMessage& message;
  std::size_t listener;
  const udp::endpoint& source;
  TimePoint now;
  std::span<std::uint8_t> out;
};

inline stun::StunWriter start_response(const Request& request, stun::MessageClass message_class) {
  return stun::StunWriter(request.out, stun::message_type(request.message.method(), message_class),
                          request.message.transaction_id());
}

// Responses carry MESSAGE-INTEGRITY once the request is authenticated, and always FINGERPRINT.
inline Bytes finish(stun::StunWriter& writer, const CredentialKey* key) {
  if (key != nullptr) writer.add_message_integrity(*key);
  writer.add_fingerprint();
  return writer.bytes();
}

inline Bytes error_response(const Request& request, ErrorCode code, const CredentialKey* key) {
  auto writer = start_response(request, stun::MessageClass::ErrorResponse);
  writer.add_error_code(static_cast<int>(code), reason_phrase(code));
  return finish(writer, key);
}

struct TurnServer::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::any_io_executor executor, TurnServerConfig configuration)
      : strand(asio::make_strand(executor)),
        config(std::move(configuration)),
        clock(config.clock ? config.clock
                           : std::shared_ptr<const core::Clock>(std::shared_ptr<void>(), &core::Clock::real())),
        nonces(config.nonce_lifetime),
        idle(strand, asio::steady_timer::time_point::max()),
        sweep_timer(strand) {}

  // Named completion of every task: counts it out, and wakes close() after the last one.
  struct TaskEnded {
    std::shared_ptr<Impl> impl;
    void operator()(std::exception_ptr) const {
      if (--impl->tasks == 0 && impl->closing) impl->idle.cancel();
    }
  };
  struct CloseFinished {
    void operator()(std::exception_ptr) const {}
  };

  void start() {
    // Sockets that can be polled are served by one poller; the others each by a loop of their own.
    if (auto made = ReadinessPoller::create(strand)) poller = std::move(*made);
    std::vector<std::size_t> looped;
    for (std::size_t i = 0; i < config.listeners.size(); ++i) {
      if (!watch(config.listeners[i].socket, Polled{i, nullptr})) looped.push_back(i);
    }
    // Counted before any of them can run and end on another thread.
    tasks = looped.size() + 1 + (poller ? 1 : 0);
    for (const std::size_t i : looped) asio::co_spawn(strand, listener_loop(i), TaskEnded{shared_from_this()});
    asio::co_spawn(strand, sweeper(), TaskEnded{shared_from_this()});
    if (poller) asio::co_spawn(strand, poll_loop(), TaskEnded{shared_from_this()});
  }

  // What a poller key names: a listener, or the relay socket of an allocation.
  struct Polled {
    std::size_t listener = 0;
    std::shared_ptr<Allocation> allocation;
    int descriptor = -1;
  };

  // Registers a pollable socket; false when it cannot be polled.
  bool watch(const std::shared_ptr<PacketSocket>& socket, Polled target) {
    if (!poller) return false;
    const auto descriptor = socket->poll_handle();
    if (!descriptor) return false;
    const std::uint64_t key = ++last_poll_key;
    if (!poller->add(*descriptor, key)) return false;
    target.descriptor = *descriptor;
    if (target.allocation) target.allocation->poll_key = key;
    polled.emplace(key, std::move(target));
    return true;
  }

  void unwatch(std::uint64_t key) {
    const auto position = polled.find(key);
    if (position == polled.end()) return;
    if (poller) poller->remove(position->second.descriptor);
    polled.erase(position);
  }

  // On the strand only.
  void spawn(asio::awaitable<void> task) {
    ++tasks;
    asio::co_spawn(strand, std::move(task), TaskEnded{shared_from_this()});
  }

  asio::awaitable<void> listener_loop(std::size_t index);
  asio::awaitable<void> relay_loop(std::shared_ptr<Allocation> allocation);
  asio::awaitable<void> poll_loop();
  // One round of the poller: reads what the ready sockets have queued, then sends what it made.
  void run_round(std::span<const std::uint64_t> keys);
  void read_listener(std::uint64_t key, std::size_t listener, std::span<BatchSlot> slots);
  void read_relay(const std::shared_ptr<Allocation>& allocation, std::span<BatchSlot> slots);
  void send_queued();
  // Sends at once, outside the round's queue (for bytes that do not live in a slot).
  void send_at_once(const Outgoing& outgoing);
  // Sends in place on a pollable socket; a socket that cannot be polled gets copies, sent outside the round.
  void send_batch(const std::shared_ptr<PacketSocket>& socket, std::span<const OutboundDatagram> datagrams);
  asio::awaitable<void> sweeper();
  asio::awaitable<void> close_on_strand();
  // Handles one datagram from a client; answers what is to be sent for it, if anything.
  Outgoing process(std::size_t listener, Bytes datagram, const udp::endpoint& source, std::span<std::uint8_t> out);
  // The same, where a failure while handling the datagram (memory, a hook) drops that datagram only.
  Outgoing process_or_drop(std::size_t listener, Bytes datagram, const udp::endpoint& source,
                           std::span<std::uint8_t> out);
  // What a datagram from a peer becomes for the client, built in place in front of its payload:
  // ChannelData on the peer's channel, else a Data indication; nothing without a permission (or
  // when no random transaction ID could be made for the indication).
  std::optional<Bytes> for_client(Allocation& allocation, std::uint8_t* payload, std::size_t size,
                                  const udp::endpoint& sender, TimePoint now);
  // Ends an allocation whose relay socket failed on its own: it is unusable.
  void end_failed_allocation(const std::shared_ptr<Allocation>& allocation);

  Bytes handle_request(const Request& request);
  Bytes binding(const Request& request);
  Bytes allocate(const Request& request, const CredentialKey& key, std::string_view username);
  Bytes allocate_success(const Request& request, const CredentialKey& key, const Allocation& allocation);
  Bytes refresh(const Request& request, const CredentialKey& key, std::string_view username);
  Bytes create_permission(const Request& request, const CredentialKey& key, std::string_view username);
  Bytes channel_bind(const Request& request, const CredentialKey& key, std::string_view username);
  Bytes challenge(const Request& request, ErrorCode code);
  Bytes unknown_attributes(const Request& request, const CredentialKey* key);

  struct Authentication {
    std::optional<CredentialKey> key;
    std::string_view username;
    Bytes refusal;
  };
  Authentication authenticate(const Request& request);

  std::optional<std::chrono::seconds> desired_lifetime(const stun::StunMessage& message, bool allow_zero) const;
  core::Expected<RelayAllocation, AllocationError> take_relay(std::size_t listener, bool ipv4, bool even_port);
  core::Expected<std::pair<RelayAllocation, RelayAllocation>, AllocationError> take_relay_pair(std::size_t listener,
                                                                                              bool ipv4);
  std::optional<RelayAllocation> claim_reservation(std::span<const std::uint8_t> token, std::size_t listener,
                                                   TimePoint now);
  std::uint64_t keep_reservation(RelayAllocation relay, std::size_t listener, TimePoint now);

  Outgoing relay_send_indication(const FiveTuple& tuple, const stun::StunMessage& message, TimePoint now);
  Outgoing relay_channel_data(const FiveTuple& tuple, Bytes datagram, TimePoint now);
  std::optional<Bytes> data_indication(std::uint8_t* payload, std::size_t size, const udp::endpoint& peer);

  // The live allocation of a five-tuple, or nullptr; an expired one is removed on the way. Valid
  // until the next suspension.
  Allocation* find_allocation(const FiveTuple& tuple, TimePoint now);
  void remove_allocation(
      std::unordered_map<FiveTuple, std::shared_ptr<Allocation>, FiveTupleHash>::iterator position);

  asio::strand<asio::any_io_executor> strand;
  const TurnServerConfig config;
  const std::shared_ptr<const core::Clock> clock;
  const NonceIssuer nonces;
  std::unordered_map<FiveTuple, std::shared_ptr<Allocation>, FiveTupleHash> allocations;
  // Relay sockets kept for the Allocate that will name their token, by token.
  struct Reservation {
    RelayAllocation relay;
    std::size_t listener = 0;
    TimePoint expires;
  };
  std::unordered_map<std::uint64_t, Reservation> reservations;
  std::size_t tasks = 0;
  bool closing = false;
  // Never expires: close() waits on it and the last task's end cancels it.
  asio::steady_timer idle;
  asio::steady_timer sweep_timer;
  // Counts reservation tokens for when the random generator fails.
  std::uint64_t reservation_counter = 0;
  // Null when the system gives no poller; every socket then has a loop of its own.
  std::unique_ptr<ReadinessPoller> poller;
  std::unordered_map<std::uint64_t, Polled> polled;
  std::uint64_t last_poll_key = 0;
  // The round's receive slots over one block of memory (each with room for a header in front),
  // and the sends it has queued.
  std::unique_ptr<std::uint8_t[]> slot_memory;
  std::array<BatchSlot, kRoundSlots> slots;
  std::vector<Queued> queued;
  std::vector<OutboundDatagram> batch;
  ResponseBuffer round_response;
};

}  // namespace palvony::turn
