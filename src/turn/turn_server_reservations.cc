// Relay sockets for Allocate: one from the generator, the even-port search (alone or with the
// next port kept as a reservation), and reservations claimed by their token.
#include <array>
#include <bit>

#include "platform/crypto/random.hpp"
#include "turn/turn_server_state.hpp"

namespace palvony::turn {

namespace {

// Errors after which the next candidate port may still bind.
bool worth_another_port(AllocationError error) {
  return error == AllocationError::no_port || error == AllocationError::port_refused;
}

}  // namespace

core::Expected<RelayAllocation, AllocationError> TurnServer::Impl::take_relay(std::size_t listener, bool ipv4,
                                                                              bool even_port) {
  RelayAddressGenerator& generator = *config.listeners[listener].relay_address_generator;
  if (!even_port) return generator.allocate(strand, ipv4, 0);
  // RFC 5766 section 6.2: EVEN-PORT wants an even relay port; the generator is asked for each in turn.
  AllocationError last_error = AllocationError::no_port;
  const std::uint32_t first = config.even_port_range.low + (config.even_port_range.low & 1u);
  for (std::uint32_t port = first; port <= config.even_port_range.high; port += 2) {
    auto result = generator.allocate(strand, ipv4, static_cast<std::uint16_t>(port));
    if (result) return result;
    if (!worth_another_port(result.error())) return result;
    last_error = result.error();
  }
  return core::unexpected(last_error);
}

core::Expected<std::pair<RelayAllocation, RelayAllocation>, AllocationError> TurnServer::Impl::take_relay_pair(
    std::size_t listener, bool ipv4) {
  // RFC 5766 section 6.2: with the R bit, an even port and the next one, which is kept for the
  // client's next Allocate.
  RelayAddressGenerator& generator = *config.listeners[listener].relay_address_generator;
  AllocationError last_error = AllocationError::no_port;
  const std::uint32_t first = config.even_port_range.low + (config.even_port_range.low & 1u);
  for (std::uint32_t port = first; port + 1 <= config.even_port_range.high; port += 2) {
    auto even = generator.allocate(strand, ipv4, static_cast<std::uint16_t>(port));
    if (!even) {
      if (!worth_another_port(even.error())) return core::unexpected(even.error());
      last_error = even.error();
      continue;
    }
    auto odd = generator.allocate(strand, ipv4, static_cast<std::uint16_t>(port + 1));
    if (odd) return std::pair(std::move(*even), std::move(*odd));
    // The even socket is given back before anything else is tried.
    (void)even->socket->close();
    if (!worth_another_port(odd.error())) return core::unexpected(odd.error());
    last_error = odd.error();
  }
  return core::unexpected(last_error);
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

}  // namespace palvony::turn
