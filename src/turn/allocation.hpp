// One TURN allocation (RFC 5766 section 5): the client's five-tuple, its relay socket, and the
// permissions and channel bindings that decide which peers it may exchange data with. The server
// touches allocations only from its strand, so nothing here locks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "turn/packet_socket.hpp"
#include "turn/stun_message.hpp"

namespace palvony::turn {

using TimePoint = std::chrono::steady_clock::time_point;

// The protocol is always UDP and the server side is the listener, so a client endpoint and a
// listener index name the five-tuple.
struct FiveTuple {
  udp::endpoint client;
  std::size_t listener = 0;
  bool operator==(const FiveTuple&) const = default;
};

struct FiveTupleHash {
  std::size_t operator()(const FiveTuple& tuple) const;
};

struct Permission {
  asio::ip::address peer;
  TimePoint expires;
};

struct ChannelBinding {
  std::uint16_t number = 0;
  udp::endpoint peer;
  TimePoint expires;
};

class Allocation {
 public:
  // Bounds on what one client can make the server remember; beyond them the server answers 508.
  static constexpr std::size_t kMaxPermissions = 256;
  static constexpr std::size_t kMaxChannels = 256;

  Allocation(FiveTuple five_tuple, std::shared_ptr<PacketSocket> relay_socket, udp::endpoint relayed_address,
             std::string username, stun::TransactionId created_by, TimePoint expires)
      : five_tuple(std::move(five_tuple)),
        relay_socket(std::move(relay_socket)),
        relayed_address(relayed_address),
        username(std::move(username)),
        created_by(created_by),
        expires(expires) {}

  const FiveTuple five_tuple;
  const std::shared_ptr<PacketSocket> relay_socket;
  const udp::endpoint relayed_address;
  const std::string username;
  // The Allocate that made it, so that a retransmission gets the same answer.
  const stun::TransactionId created_by;
  TimePoint expires;
  // The relay socket's own address: a dual-stack socket wants IPv4 peers in mapped form.
  udp::endpoint relay_local;
  // The RESERVATION-TOKEN its Allocate was answered with, for a retransmission.
  std::optional<std::uint64_t> reservation_token;
  bool closed = false;
  // Its relay socket's registration with the server's poller, when the socket is polled.
  std::optional<std::uint64_t> poll_key;

  // RFC 5766 section 8: permissions are per IP address; the port plays no part.
  bool permits(const asio::ip::address& peer, TimePoint now) const;
  // False when the table is full and `peer` has no permission yet.
  bool can_add_permission(const asio::ip::address& peer) const;
  void add_permission(const asio::ip::address& peer, TimePoint expires);

  const ChannelBinding* channel_by_number(std::uint16_t number, TimePoint now) const;
  const ChannelBinding* channel_by_peer(const udp::endpoint& peer, TimePoint now) const;

  enum class BindCheck { Allowed, ChannelTaken, PeerTaken, Full };
  // RFC 5766 section 11.2: a number is bound to one peer and a peer to one number, while bound.
  BindCheck check_bind(std::uint16_t number, const udp::endpoint& peer, TimePoint now) const;
  // Binds or refreshes; call after check_bind answered Allowed.
  void bind_channel(std::uint16_t number, const udp::endpoint& peer, TimePoint expires);

  // Drops expired permissions and channel bindings.
  void prune(TimePoint now);

  std::size_t permission_count() const { return m_permissions.size(); }
  std::size_t channel_count() const { return m_channels.size(); }

 private:
  std::vector<Permission> m_permissions;
  std::vector<ChannelBinding> m_channels;
};

}  // namespace palvony::turn
