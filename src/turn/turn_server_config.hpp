// What a TurnServer is made from: its realm, its listeners (a socket and where relay sockets come
// from), the authentication hook, the lifetimes of RFC 5766 and the clock they are measured on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "turn/hooks.hpp"
#include "turn/packet_socket.hpp"

namespace palvony::turn {

struct ListenerConfig {
  std::shared_ptr<PacketSocket> socket;
  std::shared_ptr<RelayAddressGenerator> relay_address_generator;
};

// The ports tried, in order, for an Allocate with EVEN-PORT: each even port of the range is asked of
// the generator until one binds.
struct PortRange {
  std::uint16_t low = 49160;
  std::uint16_t high = 49200;
};

// Asked before a permission or channel binding is installed for a peer; false answers 403.
using PermissionHandler = std::function<bool(const udp::endpoint& client, const asio::ip::address& peer)>;

struct TurnServerConfig {
  std::string realm;
  std::vector<ListenerConfig> listeners;
  std::shared_ptr<AuthHandler> auth_handler;

  std::chrono::seconds channel_bind_lifetime{600};
  // RFC 5766 section 2.2: an allocation lives 10 minutes unless refreshed; longer requests are capped.
  std::chrono::seconds allocation_lifetime{600};
  std::chrono::seconds max_allocation_lifetime{3600};
  // RFC 5766 section 8: permissions last 300 seconds.
  std::chrono::seconds permission_lifetime{300};
  // How long a nonce stays fresh before requests with it get 438.
  std::chrono::seconds nonce_lifetime{600};
  PortRange even_port_range{};

  // Optional; none allows every peer.
  PermissionHandler permission_handler;
  // The monotonic clock that every lifetime is measured on; null means the real one.
  std::shared_ptr<const core::Clock> clock;
};

}  // namespace palvony::turn
