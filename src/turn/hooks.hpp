// The hooks through which the owner of a TURN server decides who may authenticate and where relay
// sockets come from. A refused authentication is a short English text and always answers 401; a
// relay socket that cannot be had says why as an AllocationError, which the server maps to the
// TURN error its client gets.
//
// Thread contract: every hook may be called concurrently from the server's tasks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "core/expected.hpp"
#include "turn/packet_socket.hpp"

namespace palvony::turn {

// The 16-byte long-term credential key, MD5(username ":" realm ":" password) (RFC 5389 15.4).
using CredentialKey = std::array<std::uint8_t, 16>;

class AuthHandler {
 public:
  virtual ~AuthHandler() = default;
  virtual core::Expected<CredentialKey, std::string> authenticate(std::string_view username, std::string_view realm,
                                                                  const udp::endpoint& source) = 0;
};

struct RelayAllocation {
  std::shared_ptr<PacketSocket> socket;
  // The address announced to the client in XOR-RELAYED-ADDRESS.
  udp::endpoint relayed_address;
};

// Why a RelayAddressGenerator has no relay socket for an allocation.
enum class AllocationError {
  quota,         // the client holds as many allocations as it may
  no_port,       // no port that could be offered is free
  port_refused,  // the requested port, or the address family, is not offered
  unavailable,   // the socket could not be made for another reason
};

class RelayAddressGenerator {
 public:
  virtual ~RelayAddressGenerator() = default;
  // Called once when the server is created; a failure makes creation fail.
  virtual core::Expected<void, std::string> validate() = 0;
  // A relay socket for an allocation. `requested_port` 0 lets the generator choose.
  virtual core::Expected<RelayAllocation, AllocationError> allocate(asio::any_io_executor executor, bool ipv4,
                                                                    std::uint16_t requested_port) = 0;
};

}  // namespace palvony::turn
