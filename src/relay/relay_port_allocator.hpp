// The TURN server's relay-address hook: opens relay sockets only on the relay port range, at most
// a quota of them per lease, and announces the node's external address as the relayed address.
//
//   relay::RelayPortAllocator allocator(policy, external_address);
//   auto allocation = allocator.allocate(executor, true, 0);   // lowest free port from 49160
#pragma once

#include <cstdint>
#include <memory>

#include <boost/asio/ip/address_v4.hpp>

#include "relay/gated_socket.hpp"
#include "relay/relay_policy.hpp"
#include "turn/hooks.hpp"

namespace palvony::relay {

inline constexpr std::uint16_t kFirstRelayPort = 49160;
inline constexpr std::uint16_t kLastRelayPort = 49200;
inline constexpr std::uint64_t kAllocationQuota = 40;

// The node always uses the defaults; the TURN test tool widens them for benchmarks.
struct RelayPortOptions {
  std::uint16_t first_port = kFirstRelayPort;
  std::uint16_t last_port = kLastRelayPort;  // inclusive
  std::uint64_t quota = kAllocationQuota;
  PayloadFilter payload = PayloadFilter::relayable_only;
};

class RelayPortAllocator final : public turn::RelayAddressGenerator {
 public:
  RelayPortAllocator(std::shared_ptr<RelayPolicy> policy, asio::ip::address_v4 external_address,
                     RelayPortOptions options = {})
      : m_policy(std::move(policy)), m_external_address(external_address), m_options(options) {}

  core::Expected<void, std::string> validate() override { return {}; }

  // A relay GatedSocket bound on 0.0.0.0 and the external address with its port. A requested port
  // other than 0 is tried alone: when it is busy, no other port replaces it.
  core::Expected<turn::RelayAllocation, turn::AllocationError> allocate(asio::any_io_executor executor, bool ipv4,
                                                                        std::uint16_t requested_port) override;

 private:
  std::shared_ptr<RelayPolicy> m_policy;
  asio::ip::address_v4 m_external_address;
  RelayPortOptions m_options;
};

}  // namespace palvony::relay
