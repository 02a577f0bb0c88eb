#include "turn/turn_server.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/crypto/random.hpp"
#include "turn/allocation.hpp"
#include "turn/channel_data.hpp"
#include "turn/datagram_batch.hpp"
#include "turn/nonce.hpp"
#include "turn/readiness_poller.hpp"
#include "turn/stun_attributes.hpp"
#include "turn/stun_integrity.hpp"
#include "turn/stun_message.hpp"
#include "turn/turn_errors.hpp"

namespace palvony::turn {

namespace {

using namespace std::chrono_literals;
using stun::Attribute;
using stun::MessageClass;
using stun::Method;

// The largest UDP payload over IPv4; bigger datagrams cannot arrive.
constexpr std::size_t kMaxPayload = 65507;
constexpr std::size_t kReceiveBufferSize = 65536;
// Room before a relayed datagram for the longest header put in front of it: a Data indication with
// an IPv6 XOR-PEER-ADDRESS (20 + 24 + 4). A ChannelData header needs 4.
constexpr std::size_t kHeadroom = stun::kHeaderSize + 24 + 4;
constexpr std::size_t kTailroom = 4;
constexpr std::size_t kResponseBufferSize = 1280;
constexpr std::size_t kMaxUnknownListed = 16;
constexpr auto kSweepInterval = 1s;
// RFC 5766 section 14.9: a reservation is kept about 30 seconds.
constexpr auto kReservationLifetime = 30s;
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

bool same_family(const asio::ip::address& a, const asio::ip::address& b) { return a.is_v4() == b.is_v4(); }

// Relay sockets may be dual-stack; permissions are kept in the family the client named.
udp::endpoint unmapped(const udp::endpoint& endpoint) {
  const auto ip = endpoint.address();
  if (ip.is_v6() && ip.to_v6().is_v4_mapped()) {
    return udp::endpoint(asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6()), endpoint.port());
  }
  return endpoint;
}

udp::endpoint for_socket(const udp::endpoint& destination, const udp::endpoint& local) {
  if (local.address().is_v6() && destination.address().is_v4()) {
    return udp::endpoint(asio::ip::make_address_v6(asio::ip::v4_mapped, destination.address().to_v4()),
                         destination.port());
  }
  return destination;
}

// Texts after which the next candidate port may still bind.
bool worth_another_port(std::string_view text) { return text == kGeneratorNoPort || text == kGeneratorPortRefused; }

ErrorCode code_for_generator_error(std::string_view text, bool ipv4) {
  if (text == kGeneratorQuota) return ErrorCode::AllocationQuotaReached;
  // RFC 8656 section 7.2: a refused address family answers 440; a refused port is a lack of capacity.
  if (text == kGeneratorPortRefused && !ipv4) return ErrorCode::AddressFamilyNotSupported;
  return ErrorCode::InsufficientCapacity;
}

std::uint32_t whole_seconds(std::chrono::steady_clock::duration duration) {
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

// Sends a copy on a socket that cannot be polled, outside the round.
asio::awaitable<void> send_copy(std::shared_ptr<PacketSocket> socket, std::vector<std::uint8_t> bytes,
                                udp::endpoint destination, Traffic traffic) {
  (void)co_await socket->send_to(asio::buffer(bytes), destination, traffic);
}

// One request being answered.
struct Request {
  const stun::StunMessage& message;
  std::size_t listener;
  const udp::endpoint& source;
  TimePoint now;
  std::span<std::uint8_t> out;
};

stun::StunWriter start_response(const Request& request, MessageClass message_class) {
  return stun::StunWriter(request.out, stun::message_type(request.message.method(), message_class),
                          request.message.transaction_id());
}

// Responses carry MESSAGE-INTEGRITY once the request is authenticated, and always FINGERPRINT.
Bytes finish(stun::StunWriter& writer, const CredentialKey* key) {
  if (key != nullptr) writer.add_message_integrity(*key);
  writer.add_fingerprint();
  return writer.bytes();
}

Bytes error_response(const Request& request, ErrorCode code, const CredentialKey* key) {
  auto writer = start_response(request, MessageClass::ErrorResponse);
  writer.add_error_code(static_cast<int>(code), reason_phrase(code));
  return finish(writer, key);
}

}  // namespace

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
  core::Expected<RelayAllocation, std::string> take_relay(std::size_t listener, bool ipv4, bool even_port);
  core::Expected<std::pair<RelayAllocation, RelayAllocation>, std::string> take_relay_pair(std::size_t listener,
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

// --- tasks -------------------------------------------------------------------------------------

asio::awaitable<void> TurnServer::Impl::listener_loop(std::size_t index) {
  const std::shared_ptr<PacketSocket> socket = config.listeners[index].socket;
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kReceiveBufferSize]);
  ResponseBuffer response;
  for (;;) {
    auto received = co_await socket->receive_from(asio::buffer(buffer.get(), kReceiveBufferSize));
    if (!received) break;
    const Outgoing outgoing = process_or_drop(index, Bytes(buffer.get(), received->size), received->sender, response);
    co_await outgoing.send();
  }
}

asio::awaitable<void> TurnServer::Impl::relay_loop(std::shared_ptr<Allocation> allocation) {
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kHeadroom + kMaxPayload + kTailroom]);
  std::uint8_t* const payload = buffer.get() + kHeadroom;
  const std::shared_ptr<PacketSocket> client_socket = config.listeners[allocation->five_tuple.listener].socket;
  for (;;) {
    auto received = co_await allocation->relay_socket->receive_from(asio::buffer(payload, kMaxPayload));
    if (!received || allocation->closed) break;
    const TimePoint now = clock->steady_now();
    if (now >= allocation->expires) continue;
    const auto message = for_client(*allocation, payload, received->size, received->sender, now);
    if (!message) continue;
    (void)co_await client_socket->send_to(asio::buffer(message->data(), message->size()),
                                          allocation->five_tuple.client, Traffic::relayed);
  }
  if (!allocation->closed) end_failed_allocation(allocation);
}

Outgoing TurnServer::Impl::process_or_drop(std::size_t listener, Bytes datagram, const udp::endpoint& source,
                                           std::span<std::uint8_t> out) {
  try {
    return process(listener, datagram, source, out);
  } catch (const std::exception&) {
    return {};
  }
}

std::optional<Bytes> TurnServer::Impl::for_client(Allocation& allocation, std::uint8_t* payload, std::size_t size,
                                                  const udp::endpoint& sender, TimePoint now) {
  const udp::endpoint peer = unmapped(sender);
  // RFC 5766 section 10.3: data from a peer without a permission is dropped.
  if (!allocation.permits(peer.address(), now)) return std::nullopt;
  if (const ChannelBinding* channel = allocation.channel_by_peer(peer, now)) {
    std::uint8_t* head = payload - kChannelDataHeaderSize;
    write_channel_data_header(head, channel->number, static_cast<std::uint16_t>(size));
    return Bytes(head, kChannelDataHeaderSize + size);
  }
  return data_indication(payload, size, peer);
}

void TurnServer::Impl::end_failed_allocation(const std::shared_ptr<Allocation>& allocation) {
  const auto position = allocations.find(allocation->five_tuple);
  if (position != allocations.end() && position->second == allocation) {
    remove_allocation(position);
  } else if (allocation->poll_key) {
    unwatch(*allocation->poll_key);
  }
}

asio::awaitable<void> TurnServer::Impl::sweeper() {
  while (!closing) {
    sweep_timer.expires_after(kSweepInterval);
    co_await sweep_timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (closing) break;
    const TimePoint now = clock->steady_now();
    std::erase_if(reservations, [now](auto& entry) {
      if (now < entry.second.expires) return false;
      (void)entry.second.relay.socket->close();
      return true;
    });
    for (auto position = allocations.begin(); position != allocations.end();) {
      if (now >= position->second->expires) {
        const auto next = std::next(position);
        remove_allocation(position);
        position = next;
      } else {
        position->second->prune(now);
        ++position;
      }
    }
  }
}

asio::awaitable<void> TurnServer::Impl::poll_loop() {
  slot_memory.reset(new std::uint8_t[kRoundSlots * kSlotSize]);
  queued.reserve(kRoundSlots);
  batch.reserve(kRoundSlots);
  std::array<std::uint64_t, kEventsPerRound> keys;
  while (!closing) {
    const auto ready = co_await poller->wait(keys);
    if (closing || !ready) break;
    run_round(std::span(keys.data(), *ready));
  }
}

void TurnServer::Impl::run_round(std::span<const std::uint64_t> keys) {
  std::size_t used = 0;
  for (const std::uint64_t key : keys) {
    if (closing) break;
    const auto position = polled.find(key);
    // Taken off during this round.
    if (position == polled.end()) continue;
    const Polled target = position->second;
    if (kRoundSlots - used < kSlotsPerRead) {
      send_queued();
      used = 0;
    }
    // Payloads land after room for the header a relayed datagram gets in front.
    const std::size_t size = target.allocation ? kMaxPayload : kReceiveBufferSize;
    for (std::size_t slot = used; slot < used + kSlotsPerRead; ++slot) {
      slots[slot].buffer = std::span(slot_memory.get() + slot * kSlotSize + kHeadroom, size);
    }
    const std::span<BatchSlot> chosen(slots.data() + used, kSlotsPerRead);
    if (target.allocation) {
      read_relay(target.allocation, chosen);
    } else {
      read_listener(key, target.listener, chosen);
    }
    used += kSlotsPerRead;
  }
  send_queued();
}

void TurnServer::Impl::read_listener(std::uint64_t key, std::size_t listener, std::span<BatchSlot> batch_slots) {
  const std::shared_ptr<PacketSocket>& socket = config.listeners[listener].socket;
  const auto received = socket->receive_queued(batch_slots);
  if (!received) {
    // A listener that failed on its own delivers no more; the rest of the server goes on.
    unwatch(key);
    return;
  }
  for (const BatchSlot& slot : batch_slots.first(*received)) {
    Outgoing outgoing = process_or_drop(listener, Bytes(slot.buffer.data(), slot.size), slot.sender, round_response);
    if (!outgoing.socket) continue;
    // A response lives in the one response buffer, which the next datagram reuses; relayed data
    // lives in its slot until the round ends.
    if (outgoing.traffic == Traffic::answer) {
      send_at_once(outgoing);
    } else {
      queued.push_back(Queued{std::move(outgoing.socket),
                              OutboundDatagram{outgoing.bytes, outgoing.destination, Traffic::relayed}});
    }
  }
}

void TurnServer::Impl::read_relay(const std::shared_ptr<Allocation>& allocation, std::span<BatchSlot> batch_slots) {
  if (allocation->closed) return;
  const auto received = allocation->relay_socket->receive_queued(batch_slots);
  if (!received) {
    end_failed_allocation(allocation);
    return;
  }
  if (*received == 0) return;
  const TimePoint now = clock->steady_now();
  if (now >= allocation->expires) return;
  const std::shared_ptr<PacketSocket>& client_socket = config.listeners[allocation->five_tuple.listener].socket;
  for (const BatchSlot& slot : batch_slots.first(*received)) {
    const auto message = for_client(*allocation, slot.buffer.data(), slot.size, slot.sender, now);
    if (message) queued.push_back(Queued{client_socket, OutboundDatagram{*message, allocation->five_tuple.client}});
  }
}

void TurnServer::Impl::send_queued() {
  // One batch per socket: datagrams for the same socket keep their order.
  std::stable_sort(queued.begin(), queued.end(),
                   [](const Queued& a, const Queued& b) { return a.socket.get() < b.socket.get(); });
  for (std::size_t first = 0; first < queued.size();) {
    std::size_t end = first;
    batch.clear();
    while (end < queued.size() && queued[end].socket == queued[first].socket) batch.push_back(queued[end++].datagram);
    send_batch(queued[first].socket, batch);
    first = end;
  }
  queued.clear();
}

void TurnServer::Impl::send_at_once(const Outgoing& outgoing) {
  const OutboundDatagram datagram{outgoing.bytes, outgoing.destination, outgoing.traffic};
  send_batch(outgoing.socket, std::span(&datagram, 1));
}

void TurnServer::Impl::send_batch(const std::shared_ptr<PacketSocket>& socket,
                                  std::span<const OutboundDatagram> datagrams) {
  if (socket->poll_handle()) {
    (void)socket->send_now(datagrams);
    return;
  }
  for (const OutboundDatagram& datagram : datagrams) {
    spawn(send_copy(socket, {datagram.bytes.begin(), datagram.bytes.end()}, datagram.destination, datagram.traffic));
  }
}

asio::awaitable<void> TurnServer::Impl::close_on_strand() {
  if (!closing) {
    closing = true;
    sweep_timer.cancel();
    if (poller) poller->close();
    polled.clear();
    for (const ListenerConfig& listener : config.listeners) (void)listener.socket->close();
    for (auto& [tuple, allocation] : allocations) {
      allocation->closed = true;
      (void)allocation->relay_socket->close();
    }
    allocations.clear();
    for (auto& [token, reservation] : reservations) (void)reservation.relay.socket->close();
    reservations.clear();
  }
  while (tasks > 0) co_await idle.async_wait(asio::as_tuple(asio::use_awaitable));
}

Allocation* TurnServer::Impl::find_allocation(const FiveTuple& tuple, TimePoint now) {
  const auto position = allocations.find(tuple);
  if (position == allocations.end()) return nullptr;
  if (now >= position->second->expires) {
    remove_allocation(position);
    return nullptr;
  }
  return position->second.get();
}

void TurnServer::Impl::remove_allocation(
    std::unordered_map<FiveTuple, std::shared_ptr<Allocation>, FiveTupleHash>::iterator position) {
  // Closing the relay socket wakes its reader, which ends and lets the socket go; a polled one is
  // taken off the poller first, while its descriptor is still open.
  position->second->closed = true;
  if (position->second->poll_key) unwatch(*position->second->poll_key);
  (void)position->second->relay_socket->close();
  allocations.erase(position);
}

// --- datagrams ---------------------------------------------------------------------------------

Outgoing TurnServer::Impl::process(std::size_t listener, Bytes datagram, const udp::endpoint& source,
                                   std::span<std::uint8_t> out) {
  if (datagram.empty()) return {};
  const DatagramKind kind = classify(datagram[0]);
  if (kind == DatagramKind::Other) return {};
  const TimePoint now = clock->steady_now();
  const FiveTuple tuple{source, listener};
  if (kind == DatagramKind::ChannelData) return relay_channel_data(tuple, datagram, now);
  const auto message = stun::StunMessage::parse(datagram);
  if (!message) return {};
  // RFC 5389 section 7.3: a message whose FINGERPRINT does not match is not STUN.
  if (stun::check_fingerprint(*message) == stun::FingerprintCheck::Invalid) return {};
  switch (message->message_class()) {
    case MessageClass::Request: {
      const Bytes response = handle_request(Request{*message, listener, source, now, out});
      if (response.empty()) return {};
      return Outgoing{config.listeners[listener].socket, response, source, Traffic::answer};
    }
    case MessageClass::Indication:
      if (message->is(Method::Send, MessageClass::Indication)) return relay_send_indication(tuple, *message, now);
      return {};
    default:
      // Responses are not for a server.
      return {};
  }
}

Outgoing TurnServer::Impl::relay_send_indication(const FiveTuple& tuple, const stun::StunMessage& message,
                                                 TimePoint now) {
  // RFC 5766 section 10.2: anything wrong with a Send indication drops it silently.
  std::array<std::uint16_t, 1> unknown;
  if (stun::unknown_required_attributes(message, unknown) != 0) return {};
  const auto peer_value = message.find_value(Attribute::XorPeerAddress);
  const auto data = message.find_value(Attribute::Data);
  if (!peer_value || !data) return {};
  const auto peer = stun::read_xor_address(*peer_value, message.transaction_id());
  if (!peer) return {};
  Allocation* allocation = find_allocation(tuple, now);
  if (allocation == nullptr || !allocation->permits(peer->address(), now)) return {};
  return Outgoing{allocation->relay_socket, *data, for_socket(*peer, allocation->relay_local)};
}

Outgoing TurnServer::Impl::relay_channel_data(const FiveTuple& tuple, Bytes datagram, TimePoint now) {
  // RFC 5766 section 11.6: ChannelData on an unbound channel is dropped.
  const auto channel_data = parse_channel_data(datagram);
  if (!channel_data) return {};
  Allocation* allocation = find_allocation(tuple, now);
  if (allocation == nullptr) return {};
  const ChannelBinding* channel = allocation->channel_by_number(channel_data->number, now);
  if (channel == nullptr || !allocation->permits(channel->peer.address(), now)) return {};
  return Outgoing{allocation->relay_socket, channel_data->data, for_socket(channel->peer, allocation->relay_local)};
}

std::optional<Bytes> TurnServer::Impl::data_indication(std::uint8_t* payload, std::size_t size,
                                                       const udp::endpoint& peer) {
  // RFC 5766 section 10.3: XOR-PEER-ADDRESS and DATA, built in front of the payload in place.
  const std::size_t address_size = stun::xor_address_size(peer);
  const std::size_t header = stun::kHeaderSize + stun::kAttributeHeaderSize + address_size + stun::kAttributeHeaderSize;
  std::uint8_t* start = payload - header;
  // RFC 8489 section 5: every transaction ID is cryptographically random, an indication's too. A
  // datagram that cannot have one is dropped rather than sent with a guessable one.
  if (!crypto::fill_random(std::span<std::uint8_t, 12>(start + 8, 12))) return std::nullopt;
  stun::write_u16(start, stun::message_type(Method::Data, MessageClass::Indication));
  stun::write_u16(start + 2, static_cast<std::uint16_t>(header - stun::kHeaderSize + stun::padded(size)));
  stun::write_u32(start + 4, stun::kMagicCookie);
  std::uint8_t* at = start + stun::kHeaderSize;
  stun::write_u16(at, static_cast<std::uint16_t>(Attribute::XorPeerAddress));
  stun::write_u16(at + 2, static_cast<std::uint16_t>(address_size));
  stun::write_xor_address(at + 4, peer, std::span<const std::uint8_t, 12>(start + 8, 12));
  at += stun::kAttributeHeaderSize + address_size;
  stun::write_u16(at, static_cast<std::uint16_t>(Attribute::Data));
  stun::write_u16(at + 2, static_cast<std::uint16_t>(size));
  std::memset(payload + size, 0, stun::padded(size) - size);
  return Bytes(start, header + stun::padded(size));
}

// --- requests ----------------------------------------------------------------------------------

Bytes TurnServer::Impl::handle_request(const Request& request) {
  switch (static_cast<Method>(request.message.method())) {
    case Method::Binding:
      return binding(request);
    case Method::Allocate:
    case Method::Refresh:
    case Method::CreatePermission:
    case Method::ChannelBind:
      break;
    default:
      return error_response(request, ErrorCode::BadRequest, nullptr);
  }
  const Authentication authentication = authenticate(request);
  if (!authentication.key) return authentication.refusal;
  const CredentialKey& key = *authentication.key;
  if (const Bytes refusal = unknown_attributes(request, &key); !refusal.empty()) return refusal;
  switch (static_cast<Method>(request.message.method())) {
    case Method::Allocate: return allocate(request, key, authentication.username);
    case Method::Refresh: return refresh(request, key, authentication.username);
    case Method::CreatePermission: return create_permission(request, key, authentication.username);
    default: return channel_bind(request, key, authentication.username);
  }
}

Bytes TurnServer::Impl::unknown_attributes(const Request& request, const CredentialKey* key) {
  // RFC 5389 section 7.3.1: unknown comprehension-required attributes answer 420 and are listed.
  std::array<std::uint16_t, kMaxUnknownListed> unknown;
  const std::size_t count = stun::unknown_required_attributes(request.message, unknown);
  if (count == 0) return {};
  auto writer = start_response(request, MessageClass::ErrorResponse);
  writer.add_error_code(static_cast<int>(ErrorCode::UnknownAttribute), reason_phrase(ErrorCode::UnknownAttribute));
  writer.add_unknown_attributes(std::span(unknown.data(), count));
  return finish(writer, key);
}

Bytes TurnServer::Impl::binding(const Request& request) {
  if (const Bytes refusal = unknown_attributes(request, nullptr); !refusal.empty()) return refusal;
  auto writer = start_response(request, MessageClass::SuccessResponse);
  writer.add_xor_address(Attribute::XorMappedAddress, unmapped(request.source));
  return finish(writer, nullptr);
}

Bytes TurnServer::Impl::challenge(const Request& request, ErrorCode code) {
  // RFC 5389 section 10.2.2: 401 and 438 carry the realm and a fresh nonce, and no MESSAGE-INTEGRITY.
  const auto nonce = nonces.issue(request.now, request.source);
  auto writer = start_response(request, MessageClass::ErrorResponse);
  writer.add_error_code(static_cast<int>(code), reason_phrase(code));
  writer.add_text(Attribute::Realm, config.realm);
  writer.add_text(Attribute::Nonce, as_text(nonce));
  return finish(writer, nullptr);
}

TurnServer::Impl::Authentication TurnServer::Impl::authenticate(const Request& request) {
  // RFC 5389 section 10.2.2, in its order.
  const stun::StunMessage& message = request.message;
  const stun::RawAttribute* integrity = message.find(Attribute::MessageIntegrity);
  if (integrity == nullptr) return {std::nullopt, {}, challenge(request, ErrorCode::Unauthorized)};
  const auto username_value = message.find_value(Attribute::Username);
  const auto realm_value = message.find_value(Attribute::Realm);
  const auto nonce_value = message.find_value(Attribute::Nonce);
  std::optional<std::string_view> username, realm, nonce;
  if (username_value) username = stun::read_text(*username_value, stun::kMaxUsername);
  if (realm_value) realm = stun::read_text(*realm_value, stun::kMaxRealm);
  if (nonce_value) nonce = stun::read_text(*nonce_value, stun::kMaxNonce);
  if (!username || !realm || !nonce || integrity->length != stun::kMessageIntegritySize) {
    return {std::nullopt, {}, error_response(request, ErrorCode::BadRequest, nullptr)};
  }
  if (!nonces.is_valid(*nonce, request.now, request.source)) {
    return {std::nullopt, {}, challenge(request, ErrorCode::StaleNonce)};
  }
  auto key = config.auth_handler->authenticate(*username, *realm, request.source);
  if (!key || !stun::check_message_integrity(message, *key)) {
    return {std::nullopt, {}, challenge(request, ErrorCode::Unauthorized)};
  }
  return {*key, *username, {}};
}

std::optional<std::chrono::seconds> TurnServer::Impl::desired_lifetime(const stun::StunMessage& message,
                                                                       bool allow_zero) const {
  // RFC 8656 sections 7.2 and 8.2: min(requested, maximum), never below the default; 0 only on Refresh.
  const auto value = message.find_value(Attribute::Lifetime);
  if (!value) return config.allocation_lifetime;
  const auto requested = stun::read_uint32(*value);
  if (!requested) return std::nullopt;
  if (*requested == 0 && allow_zero) return std::chrono::seconds(0);
  const auto capped = std::min<std::chrono::seconds>(std::chrono::seconds(*requested), config.max_allocation_lifetime);
  return std::max(capped, config.allocation_lifetime);
}

core::Expected<RelayAllocation, std::string> TurnServer::Impl::take_relay(std::size_t listener, bool ipv4,
                                                                          bool even_port) {
  RelayAddressGenerator& generator = *config.listeners[listener].relay_address_generator;
  if (!even_port) return generator.allocate(strand, ipv4, 0);
  // RFC 5766 section 6.2: EVEN-PORT wants an even relay port; the generator is asked for each in turn.
  std::string last_error(kGeneratorNoPort);
  const std::uint32_t first = config.even_port_range.low + (config.even_port_range.low & 1u);
  for (std::uint32_t port = first; port <= config.even_port_range.high; port += 2) {
    auto result = generator.allocate(strand, ipv4, static_cast<std::uint16_t>(port));
    if (result) return result;
    if (!worth_another_port(result.error())) return result;
    last_error = std::move(result).error();
  }
  return core::unexpected(std::move(last_error));
}

core::Expected<std::pair<RelayAllocation, RelayAllocation>, std::string> TurnServer::Impl::take_relay_pair(
    std::size_t listener, bool ipv4) {
  // RFC 5766 section 6.2: with the R bit, an even port and the next one, which is kept for the
  // client's next Allocate.
  RelayAddressGenerator& generator = *config.listeners[listener].relay_address_generator;
  std::string last_error(kGeneratorNoPort);
  const std::uint32_t first = config.even_port_range.low + (config.even_port_range.low & 1u);
  for (std::uint32_t port = first; port + 1 <= config.even_port_range.high; port += 2) {
    auto even = generator.allocate(strand, ipv4, static_cast<std::uint16_t>(port));
    if (!even) {
      if (!worth_another_port(even.error())) return core::unexpected(std::move(even).error());
      last_error = std::move(even).error();
      continue;
    }
    auto odd = generator.allocate(strand, ipv4, static_cast<std::uint16_t>(port + 1));
    if (odd) return std::pair(std::move(*even), std::move(*odd));
    // The even socket is given back before anything else is tried.
    (void)even->socket->close();
    if (!worth_another_port(odd.error())) return core::unexpected(std::move(odd).error());
    last_error = std::move(odd).error();
  }
  return core::unexpected(std::move(last_error));
}

std::optional<RelayAllocation> TurnServer::Impl::claim_reservation(std::span<const std::uint8_t> token,
                                                                   std::size_t listener, TimePoint now) {
  if (token.size() != kReservationTokenSize) return std::nullopt;
  const auto position = reservations.find(stun::read_u32(token.data()) * (std::uint64_t{1} << 32) +
                                          stun::read_u32(token.data() + 4));
  if (position == reservations.end()) return std::nullopt;
  Reservation reservation = std::move(position->second);
  reservations.erase(position);
  if (now >= reservation.expires || reservation.listener != listener) {
    (void)reservation.relay.socket->close();
    return std::nullopt;
  }
  return std::move(reservation.relay);
}

std::uint64_t TurnServer::Impl::keep_reservation(RelayAllocation relay, std::size_t listener, TimePoint now) {
  std::uint64_t token = 0;
  do {
    std::array<std::uint8_t, sizeof token> random;
    token = crypto::fill_random(random) ? std::bit_cast<std::uint64_t>(random) : ++reservation_counter;
  } while (reservations.contains(token));
  reservations.emplace(token, Reservation{std::move(relay), listener, now + kReservationLifetime});
  return token;
}

Bytes TurnServer::Impl::allocate(const Request& request, const CredentialKey& key, std::string_view username) {
  // RFC 5766 section 6.2, in its order.
  const stun::StunMessage& message = request.message;
  const FiveTuple tuple{request.source, request.listener};
  if (const auto existing = find_allocation(tuple, request.now)) {
    const bool retransmission = std::equal(existing->created_by.begin(), existing->created_by.end(),
                                           message.transaction_id().begin()) &&
                                existing->username == username;
    if (retransmission) return allocate_success(request, key, *existing);
    return error_response(request, ErrorCode::AllocationMismatch, &key);
  }
  const auto transport_value = message.find_value(Attribute::RequestedTransport);
  if (!transport_value) return error_response(request, ErrorCode::BadRequest, &key);
  const auto transport = stun::read_requested_transport(*transport_value);
  if (!transport) return error_response(request, ErrorCode::BadRequest, &key);
  if (*transport != stun::kTransportUdp) return error_response(request, ErrorCode::UnsupportedTransportProtocol, &key);
  // DONT-FRAGMENT is honoured as it stands: Linux sends UDP with path MTU discovery, which sets DF.
  const auto even_port_value = message.find_value(Attribute::EvenPort);
  const auto token = message.find_value(Attribute::ReservationToken);
  const auto family_value = message.find_value(Attribute::RequestedAddressFamily);
  // RFC 5766 section 6.2 and RFC 8656 section 7.2: a token names its address, so it comes alone.
  if (token && (even_port_value || family_value)) return error_response(request, ErrorCode::BadRequest, &key);
  std::optional<bool> reserve_next;
  if (even_port_value) {
    reserve_next = stun::read_even_port(*even_port_value);
    if (!reserve_next) return error_response(request, ErrorCode::BadRequest, &key);
  }
  bool ipv4 = true;
  if (family_value) {
    const auto family = stun::read_requested_address_family(*family_value);
    if (!family) return error_response(request, ErrorCode::BadRequest, &key);
    if (*family != stun::kFamilyIpv4 && *family != stun::kFamilyIpv6) {
      return error_response(request, ErrorCode::AddressFamilyNotSupported, &key);
    }
    ipv4 = *family == stun::kFamilyIpv4;
  }
  const auto lifetime = desired_lifetime(message, false);
  if (!lifetime) return error_response(request, ErrorCode::BadRequest, &key);
  if (closing) return {};

  std::optional<RelayAllocation> relay;
  std::optional<std::uint64_t> issued_token;
  if (token) {
    relay = claim_reservation(*token, request.listener, request.now);
    if (!relay) return error_response(request, ErrorCode::InsufficientCapacity, &key);
  } else if (reserve_next.value_or(false)) {
    auto pair = take_relay_pair(request.listener, ipv4);
    if (!pair) return error_response(request, code_for_generator_error(pair.error(), ipv4), &key);
    relay = std::move(pair->first);
    issued_token = keep_reservation(std::move(pair->second), request.listener, request.now);
  } else {
    auto taken = take_relay(request.listener, ipv4, reserve_next.has_value());
    if (!taken) return error_response(request, code_for_generator_error(taken.error(), ipv4), &key);
    relay = std::move(*taken);
  }
  if (!relay->socket) return error_response(request, ErrorCode::InsufficientCapacity, &key);
  stun::TransactionId id;
  std::copy(message.transaction_id().begin(), message.transaction_id().end(), id.begin());
  auto allocation = std::make_shared<Allocation>(tuple, std::move(relay->socket), relay->relayed_address,
                                                 std::string(username), id, request.now + *lifetime);
  allocation->relay_local = allocation->relay_socket->local_endpoint();
  allocation->reservation_token = issued_token;
  allocations.emplace(tuple, allocation);
  if (!watch(allocation->relay_socket, Polled{request.listener, allocation})) spawn(relay_loop(allocation));
  return allocate_success(request, key, *allocation);
}

Bytes TurnServer::Impl::allocate_success(const Request& request, const CredentialKey& key,
                                         const Allocation& allocation) {
  auto writer = start_response(request, MessageClass::SuccessResponse);
  writer.add_xor_address(Attribute::XorRelayedAddress, allocation.relayed_address);
  writer.add_u32(Attribute::Lifetime, whole_seconds(allocation.expires - request.now));
  if (allocation.reservation_token) {
    std::uint8_t token[kReservationTokenSize];
    stun::write_u32(token, static_cast<std::uint32_t>(*allocation.reservation_token >> 32));
    stun::write_u32(token + 4, static_cast<std::uint32_t>(*allocation.reservation_token));
    writer.add(Attribute::ReservationToken, token);
  }
  writer.add_xor_address(Attribute::XorMappedAddress, unmapped(request.source));
  return finish(writer, &key);
}

Bytes TurnServer::Impl::refresh(const Request& request, const CredentialKey& key, std::string_view username) {
  // RFC 5766 section 7.2.
  const FiveTuple tuple{request.source, request.listener};
  const auto allocation = find_allocation(tuple, request.now);
  if (!allocation) return error_response(request, ErrorCode::AllocationMismatch, &key);
  if (allocation->username != username) return error_response(request, ErrorCode::WrongCredentials, &key);
  const auto lifetime = desired_lifetime(request.message, true);
  if (!lifetime) return error_response(request, ErrorCode::BadRequest, &key);
  if (lifetime->count() == 0) {
    remove_allocation(allocations.find(tuple));
  } else {
    allocation->expires = request.now + *lifetime;
  }
  auto writer = start_response(request, MessageClass::SuccessResponse);
  writer.add_u32(Attribute::Lifetime, static_cast<std::uint32_t>(lifetime->count()));
  return finish(writer, &key);
}

Bytes TurnServer::Impl::create_permission(const Request& request, const CredentialKey& key,
                                          std::string_view username) {
  // RFC 5766 section 9.2: every XOR-PEER-ADDRESS is checked before any permission is installed.
  const stun::StunMessage& message = request.message;
  const auto allocation = find_allocation(FiveTuple{request.source, request.listener}, request.now);
  if (!allocation) return error_response(request, ErrorCode::AllocationMismatch, &key);
  if (allocation->username != username) return error_response(request, ErrorCode::WrongCredentials, &key);
  std::size_t peers = 0;
  std::size_t added = 0;
  for (const stun::RawAttribute& attribute : message.attributes()) {
    if (attribute.type != static_cast<std::uint16_t>(Attribute::XorPeerAddress)) continue;
    const auto peer = stun::read_xor_address(message.value(attribute), message.transaction_id());
    if (!peer) return error_response(request, ErrorCode::BadRequest, &key);
    if (!same_family(peer->address(), allocation->relayed_address.address())) {
      return error_response(request, ErrorCode::PeerAddressFamilyMismatch, &key);
    }
    if (config.permission_handler && !config.permission_handler(request.source, peer->address())) {
      return error_response(request, ErrorCode::Forbidden, &key);
    }
    ++peers;
    if (!allocation->permits(peer->address(), request.now)) ++added;
  }
  if (peers == 0) return error_response(request, ErrorCode::BadRequest, &key);
  if (allocation->permission_count() + added > Allocation::kMaxPermissions) {
    allocation->prune(request.now);
    if (allocation->permission_count() + added > Allocation::kMaxPermissions) {
      return error_response(request, ErrorCode::InsufficientCapacity, &key);
    }
  }
  const TimePoint expires = request.now + config.permission_lifetime;
  for (const stun::RawAttribute& attribute : message.attributes()) {
    if (attribute.type != static_cast<std::uint16_t>(Attribute::XorPeerAddress)) continue;
    allocation->add_permission(stun::read_xor_address(message.value(attribute), message.transaction_id())->address(),
                               expires);
  }
  auto writer = start_response(request, MessageClass::SuccessResponse);
  return finish(writer, &key);
}

Bytes TurnServer::Impl::channel_bind(const Request& request, const CredentialKey& key, std::string_view username) {
  // RFC 5766 section 11.2.
  const stun::StunMessage& message = request.message;
  const auto allocation = find_allocation(FiveTuple{request.source, request.listener}, request.now);
  if (!allocation) return error_response(request, ErrorCode::AllocationMismatch, &key);
  if (allocation->username != username) return error_response(request, ErrorCode::WrongCredentials, &key);
  const auto number_value = message.find_value(Attribute::ChannelNumber);
  const auto peer_value = message.find_value(Attribute::XorPeerAddress);
  if (!number_value || !peer_value) return error_response(request, ErrorCode::BadRequest, &key);
  const auto number = stun::read_channel_number(*number_value);
  const auto peer = stun::read_xor_address(*peer_value, message.transaction_id());
  if (!number || !is_channel_number(*number) || !peer) return error_response(request, ErrorCode::BadRequest, &key);
  if (!same_family(peer->address(), allocation->relayed_address.address())) {
    return error_response(request, ErrorCode::PeerAddressFamilyMismatch, &key);
  }
  switch (allocation->check_bind(*number, *peer, request.now)) {
    case Allocation::BindCheck::Allowed:
      break;
    case Allocation::BindCheck::ChannelTaken:
    case Allocation::BindCheck::PeerTaken:
      return error_response(request, ErrorCode::BadRequest, &key);
    case Allocation::BindCheck::Full:
      allocation->prune(request.now);
      if (allocation->check_bind(*number, *peer, request.now) != Allocation::BindCheck::Allowed) {
        return error_response(request, ErrorCode::InsufficientCapacity, &key);
      }
      break;
  }
  if (!allocation->can_add_permission(peer->address())) {
    allocation->prune(request.now);
    if (!allocation->can_add_permission(peer->address())) {
      return error_response(request, ErrorCode::InsufficientCapacity, &key);
    }
  }
  if (config.permission_handler && !config.permission_handler(request.source, peer->address())) {
    return error_response(request, ErrorCode::Forbidden, &key);
  }
  allocation->bind_channel(*number, *peer, request.now + config.channel_bind_lifetime);
  allocation->add_permission(peer->address(), request.now + config.permission_lifetime);
  auto writer = start_response(request, MessageClass::SuccessResponse);
  return finish(writer, &key);
}

// --- public ------------------------------------------------------------------------------------

core::Expected<std::unique_ptr<TurnServer>, std::string> TurnServer::create(asio::any_io_executor executor,
                                                                           TurnServerConfig config) {
  if (config.realm.empty()) return core::unexpected(std::string(kNoRealm));
  if (config.listeners.empty()) return core::unexpected(std::string(kNoListener));
  for (const ListenerConfig& listener : config.listeners) {
    if (!listener.socket || !listener.relay_address_generator) {
      return core::unexpected(std::string(kListenerIncomplete));
    }
  }
  if (!config.auth_handler) return core::unexpected(std::string(kNoAuthHandler));
  const auto zero = std::chrono::seconds(0);
  if (config.allocation_lifetime <= zero || config.max_allocation_lifetime < config.allocation_lifetime ||
      config.permission_lifetime <= zero || config.channel_bind_lifetime <= zero || config.nonce_lifetime <= zero) {
    return core::unexpected(std::string(kBadLifetimes));
  }
  if (config.even_port_range.low > config.even_port_range.high) return core::unexpected(std::string(kBadPortRange));
  for (const ListenerConfig& listener : config.listeners) {
    if (auto valid = listener.relay_address_generator->validate(); !valid) return core::unexpected(valid.error());
  }
  auto impl = std::make_shared<Impl>(std::move(executor), std::move(config));
  impl->start();
  return std::unique_ptr<TurnServer>(new TurnServer(std::move(impl)));
}

TurnServer::TurnServer(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

namespace {

// The server's public operations hop onto its strand through these: each keeps the server alive
// until it is done. (They are functions rather than lambdas: a lambda temporary inside a co_await
// expression is destroyed twice by GCC 12.)
asio::awaitable<void> close_task(std::shared_ptr<TurnServer::Impl> impl) { co_await impl->close_on_strand(); }

asio::awaitable<void> process_task(std::shared_ptr<TurnServer::Impl> impl, std::size_t listener,
                                   std::span<const std::uint8_t> datagram, udp::endpoint source) {
  ResponseBuffer response;
  const Outgoing outgoing = impl->process(listener, datagram, source, response);
  co_await outgoing.send();
}

asio::awaitable<std::size_t> count_task(std::shared_ptr<TurnServer::Impl> impl) { co_return impl->allocations.size(); }

}  // namespace

TurnServer::~TurnServer() {
  if (!m_impl) return;
  asio::co_spawn(m_impl->strand, close_task(m_impl), Impl::CloseFinished{});
}

asio::awaitable<void> TurnServer::close() {
  auto operation = asio::co_spawn(m_impl->strand, close_task(m_impl), asio::use_awaitable);
  co_await std::move(operation);
}

void TurnServer::close_and_wait() {
  asio::co_spawn(m_impl->strand, close_task(m_impl), asio::use_future).get();
}

asio::awaitable<void> TurnServer::handle_datagram(std::size_t listener, std::span<const std::uint8_t> datagram,
                                                  udp::endpoint source) {
  if (listener >= m_impl->config.listeners.size()) co_return;
  auto operation = asio::co_spawn(m_impl->strand, process_task(m_impl, listener, datagram, source), asio::use_awaitable);
  co_await std::move(operation);
}

asio::awaitable<std::size_t> TurnServer::allocation_count() {
  auto operation = asio::co_spawn(m_impl->strand, count_task(m_impl), asio::use_awaitable);
  co_return co_await std::move(operation);
}

}  // namespace palvony::turn
