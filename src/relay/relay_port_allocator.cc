#include "relay/relay_port_allocator.hpp"

#include "relay/bound_socket.hpp"

namespace palvony::relay {

core::Expected<turn::RelayAllocation, turn::AllocationError> RelayPortAllocator::allocate(
    asio::any_io_executor executor, bool ipv4, std::uint16_t requested_port) {
  const bool in_range = requested_port >= m_options.first_port && requested_port <= m_options.last_port;
  if (!ipv4 || (requested_port != 0 && !in_range)) return core::unexpected(turn::AllocationError::port_refused);

  auto allocation = CountedAllocation::reserve(m_policy, m_options.quota);
  if (!allocation) return core::unexpected(turn::AllocationError::quota);

  // A wider type, so that a range ending at 65535 ends the loop.
  for (std::uint32_t port = m_options.first_port; port <= m_options.last_port; ++port) {
    if (requested_port != 0 && requested_port != port) continue;
    boost::system::error_code error;
    auto socket = bind_udp_socket(executor, static_cast<std::uint16_t>(port), error);
    if (!socket) continue;
    auto gated = std::make_shared<GatedSocket>(std::move(socket), std::move(*allocation), m_options.payload);
    return turn::RelayAllocation{std::move(gated),
                                 udp::endpoint(m_external_address, static_cast<std::uint16_t>(port))};
  }
  // Dropping the unused allocation takes it off the count again.
  return core::unexpected(turn::AllocationError::no_port);
}

}  // namespace palvony::relay
