// The server's tasks: the poller's rounds (batch receive from every ready socket, then batch send
// per socket), the loops of sockets that cannot be polled, the sweep of expired allocations and
// reservations, and closing.
#include <algorithm>
#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "turn/channel_data.hpp"
#include "turn/turn_server_state.hpp"

namespace palvony::turn {

namespace {

// Sends a copy on a socket that cannot be polled, outside the round.
asio::awaitable<void> send_copy(std::shared_ptr<PacketSocket> socket, std::vector<std::uint8_t> bytes,
                                udp::endpoint destination, Traffic traffic) {
  (void)co_await socket->send_to(asio::buffer(bytes), destination, traffic);
}

}  // namespace

// Serves one datagram at a time. The answer is awaited before the next receive, which is why one
// receive buffer and one response buffer are enough. A failed receive, as after close_on_strand
// has closed the socket, ends the loop.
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

// Reads one allocation's relay socket when the poller does not. The shared_ptr parameter keeps the
// allocation alive across the awaits even after it has left the map.
asio::awaitable<void> TurnServer::Impl::relay_loop(std::shared_ptr<Allocation> allocation) {
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kHeadroom + kMaxPayload + kTailroom]);
  // Receiving behind the headroom lets for_client write the TURN header directly in front of the
  // payload, without a copy. The tailroom takes the padding of a Data indication.
  std::uint8_t* const payload = buffer.get() + kHeadroom;
  const std::shared_ptr<PacketSocket> client_socket = config.listeners[allocation->five_tuple.listener].socket;
  for (;;) {
    auto received = co_await allocation->relay_socket->receive_from(asio::buffer(payload, kMaxPayload));
    // The allocation may have been removed while this coroutine was suspended, so the flag is
    // looked at after each receive.
    if (!received || allocation->closed) break;
    const TimePoint now = clock->steady_now();
    // Expired but not yet removed: the data is dropped and reading goes on until the sweep or the
    // client's next request removes the allocation and closes the socket.
    if (now >= allocation->expires) continue;
    const auto message = for_client(*allocation, payload, received->size, received->sender, now);
    if (!message) continue;
    (void)co_await client_socket->send_to(asio::buffer(message->data(), message->size()),
                                          allocation->five_tuple.client, Traffic::relayed);
  }
  // Still open here means that the socket failed by itself, so the allocation has to be taken out
  // of the map. A closed one was already removed.
  if (!allocation->closed) end_failed_allocation(allocation);
}

// An exception, for instance from a hook, costs just the datagram that caused it; the receive loop
// or the round carries on.
Outgoing TurnServer::Impl::process_or_drop(std::size_t listener, Bytes datagram, const udp::endpoint& source,
                                           std::span<std::uint8_t> out) {
  try {
    return process(listener, datagram, source, out);
  } catch (const std::exception&) {
    return {};
  }
}

// Wraps a peer's payload for the client, in place. The caller must own writable room before and
// after the payload, and the result points into that same buffer. A peer with a live channel gets
// the short ChannelData header, any other a full Data indication.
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

// The five-tuple alone does not identify the allocation, since the client may have made a new one
// on it after this one was removed. Comparing the pointers keeps the newer one from being removed
// in its place.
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
    // With as_tuple a cancelled wait returns an error code instead of throwing, and the check of
    // closing after it ends the loop.
    co_await sweep_timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (closing) break;
    const TimePoint now = clock->steady_now();
    // A reserved port that nobody claimed in time is given back by closing its socket. An entry
    // expires at the very moment now equals its expiry.
    std::erase_if(reservations, [now](auto& entry) {
      if (now < entry.second.expires) return false;
      (void)entry.second.relay.socket->close();
      return true;
    });
    for (auto position = allocations.begin(); position != allocations.end();) {
      if (now >= position->second->expires) {
        // Taken before the removal, which invalidates position; the other iterators of an
        // unordered_map survive an erase.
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

// The memory for a round is allocated once and reused. A datagram adds at most one queue entry and
// the queue is emptied before slots are reused, so kRoundSlots entries are enough.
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

// Reads the ready sockets into consecutive groups of slots and sends what they produced in
// batches. It does not suspend, so no other work of the strand comes between filling the slots and
// sending from them.
void TurnServer::Impl::run_round(std::span<const std::uint64_t> keys) {
  std::size_t used = 0;
  for (const std::uint64_t key : keys) {
    if (closing) break;
    const auto position = polled.find(key);
    // Taken off during this round.
    if (position == polled.end()) continue;
    // A copy, because a failing read takes the entry out of polled; the copy also keeps the
    // allocation alive while it is read.
    const Polled target = position->second;
    // Queued datagrams point into their slots, so these must be sent before being filled again.
    // With, say, 64 slots and 16 per read, the fifth socket finds none left and forces a send.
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
      // The entry owns the socket pointer, so the socket object survives until the send even if
      // its allocation is removed later in the round.
      queued.push_back(Queued{std::move(outgoing.socket),
                              OutboundDatagram{outgoing.bytes, outgoing.destination, Traffic::relayed}});
    }
  }
}

// Turns a batch from peers into datagrams for one client. One clock reading serves the whole
// batch; what an expired allocation received is read and dropped.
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
  // Walks the sorted queue in runs of equal sockets. Entries for A, B, A become A, A, B after the
  // sort and go out as two batches.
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

// The bytes are borrowed from buffers that are soon reused. A pollable socket takes them before
// this returns; for another socket they are copied into a task of their own.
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

// The first call does the closing; a later one skips the block and just waits for the task count
// to reach zero. The flag is set before anything is woken, so loops that resume see it and end.
asio::awaitable<void> TurnServer::Impl::close_on_strand() {
  if (!closing) {
    closing = true;
    sweep_timer.cancel();
    if (poller) poller->close();
    polled.clear();
    for (const ListenerConfig& listener : config.listeners) (void)listener.socket->close();
    for (auto& [tuple, allocation] : allocations) {
      // Set before the socket closes, so that a relay_loop woken by the failed receive does not
      // treat it as a failure of the socket.
      allocation->closed = true;
      (void)allocation->relay_socket->close();
    }
    allocations.clear();
    for (auto& [token, reservation] : reservations) (void)reservation.relay.socket->close();
    reservations.clear();
  }
  while (tasks > 0) co_await idle.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Removes an expired allocation on sight instead of waiting for the sweep, which frees the
// five-tuple for a new Allocate at once. The plain pointer is good until the allocation is
// removed.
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
  // Drops the map's reference; a loop or round that still holds the allocation keeps the object
  // until it lets go.
  allocations.erase(position);
}

}  // namespace palvony::turn
