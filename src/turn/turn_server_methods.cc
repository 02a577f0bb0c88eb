// What the server does with one datagram from a client: a request answered by its method's
// handler (Binding, Allocate, Refresh, CreatePermission, ChannelBind), a Send indication or
// ChannelData relayed to a peer; and the Data indication a peer's datagram becomes.
#include <algorithm>
#include <cstring>

#include "platform/crypto/random.hpp"
#include "turn/channel_data.hpp"
#include "turn/stun_attributes.hpp"
#include "turn/stun_integrity.hpp"
#include "turn/turn_server_state.hpp"

namespace palvony::turn {

namespace {

using stun::Attribute;
using stun::MessageClass;
using stun::Method;

// Here ipv4 is the family asked for. It matters for a refused port alone: 508 for IPv4, 440 for
// IPv6.
ErrorCode code_for_generator_error(AllocationError error, bool ipv4) {
  switch (error) {
    case AllocationError::quota:
      return ErrorCode::AllocationQuotaReached;
    case AllocationError::port_refused:
      // RFC 8656 section 7.2: a refused address family answers 440; a refused port is a lack of capacity.
      return ipv4 ? ErrorCode::InsufficientCapacity : ErrorCode::AddressFamilyNotSupported;
    case AllocationError::no_port:
    case AllocationError::unavailable:
      return ErrorCode::InsufficientCapacity;
  }
  return ErrorCode::InsufficientCapacity;
}

}  // namespace

// --- datagrams ---------------------------------------------------------------------------------

Outgoing TurnServer::Impl::process(std::size_t listener, Bytes datagram, const udp::endpoint& source,
                                   std::span<std::uint8_t> out) {
  // Has to come first, since the next line reads byte 0, the byte that decides the kind of
  // datagram.
  if (datagram.empty()) return {};
  const DatagramKind kind = classify(datagram[0]);
  if (kind == DatagramKind::Other) return {};
  // One reading serves the whole datagram, so all expiry checks made for it agree.
  const TimePoint now = clock->steady_now();
  const FiveTuple tuple{source, listener};
  if (kind == DatagramKind::ChannelData) return relay_channel_data(tuple, datagram, now);
  const auto message = stun::StunMessage::parse(datagram);
  if (!message) return {};
  // RFC 5389 section 7.3: a message whose FINGERPRINT does not match is not STUN.
  if (stun::check_fingerprint(*message) == stun::FingerprintCheck::Invalid) return {};
  switch (message->message_class()) {
    case MessageClass::Request: {
      // An empty response means that nothing is sent, as when allocate finds the server closing.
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

// The result borrows the DATA value from the received datagram, so the receive buffer must stay
// untouched until it is sent.
Outgoing TurnServer::Impl::relay_send_indication(const FiveTuple& tuple, const stun::StunMessage& message,
                                                 TimePoint now) {
  // RFC 5766 section 10.2: anything wrong with a Send indication drops it silently.
  std::array<std::uint16_t, 1> unknown;
  // Just the count matters here, so room for a single attribute type is enough.
  if (stun::unknown_required_attributes(message, unknown) != 0) return {};
  const auto peer_value = message.find_value(Attribute::XorPeerAddress);
  const auto data = message.find_value(Attribute::Data);
  if (!peer_value || !data) return {};
  const auto peer = stun::read_xor_address(*peer_value, message.transaction_id());
  if (!peer) return {};
  // Looked up after the message has been parsed, so a malformed indication does not touch the
  // allocations.
  Allocation* allocation = find_allocation(tuple, now);
  if (allocation == nullptr || !allocation->permits(peer->address(), now)) return {};
  return Outgoing{allocation->relay_socket, *data, for_socket(*peer, allocation->relay_local)};
}

// A live channel is not enough; the peer needs a live permission as well. With the default
// lifetimes, a channel bound at 0 s and not renewed stays bound until 600 s, but its permission
// ends at 300 s, so data at 400 s is dropped.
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

// For an IPv4 peer the header takes 20 + 4 + 8 + 4 = 36 bytes, for IPv6 48. The caller must leave
// that much room before the payload and up to 3 bytes behind it.
std::optional<Bytes> TurnServer::Impl::data_indication(std::uint8_t* payload, std::size_t size,
                                                       const udp::endpoint& peer) {
  // RFC 5766 section 10.3: XOR-PEER-ADDRESS and DATA, built in front of the payload in place.
  const std::size_t address_size = stun::xor_address_size(peer);
  const std::size_t header = stun::kHeaderSize + stun::kAttributeHeaderSize + address_size + stun::kAttributeHeaderSize;
  std::uint8_t* start = payload - header;
  // RFC 8489 section 5: every transaction ID is cryptographically random, an indication's too. A
  // datagram that cannot have one is dropped rather than sent with a guessable one.
  if (!crypto::fill_random(std::span<std::uint8_t, 12>(start + 8, 12))) return std::nullopt;
  // The STUN header is laid out as type at 0, length at 2, magic cookie at 4 and transaction ID at
  // 8 to 19; attributes start at 20.
  stun::write_u16(start, stun::message_type(Method::Data, MessageClass::Indication));
  // The length leaves out the 20-byte header but counts padding. With 5 bytes from an IPv4 peer it
  // is 36 - 20 + 8 = 24, and the whole message has 44 bytes.
  stun::write_u16(start + 2, static_cast<std::uint16_t>(header - stun::kHeaderSize + stun::padded(size)));
  stun::write_u32(start + 4, stun::kMagicCookie);
  std::uint8_t* at = start + stun::kHeaderSize;
  stun::write_u16(at, static_cast<std::uint16_t>(Attribute::XorPeerAddress));
  stun::write_u16(at + 2, static_cast<std::uint16_t>(address_size));
  // An IPv6 address is XORed with the transaction ID too, so the random ID must already be in
  // place.
  stun::write_xor_address(at + 4, peer, std::span<const std::uint8_t, 12>(start + 8, 12));
  at += stun::kAttributeHeaderSize + address_size;
  stun::write_u16(at, static_cast<std::uint16_t>(Attribute::Data));
  // The attribute carries the size without padding, which tells the client where the data really
  // ends.
  stun::write_u16(at + 2, static_cast<std::uint16_t>(size));
  // The buffer is reused, so the padding is cleared; otherwise bytes of an earlier datagram could
  // go out in it.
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
  // Refers into the local authentication, which outlives the handler calls below.
  const CredentialKey& key = *authentication.key;
  // Checked after authentication, so that the 420 can be signed with the client's key.
  if (const Bytes refusal = unknown_attributes(request, &key); !refusal.empty()) return refusal;
  switch (static_cast<Method>(request.message.method())) {
    case Method::Allocate: return allocate(request, key, authentication.username);
    case Method::Refresh: return refresh(request, key, authentication.username);
    case Method::CreatePermission: return create_permission(request, key, authentication.username);
    // ChannelBind is the one method left, as the first switch has returned for anything else.
    default: return channel_bind(request, key, authentication.username);
  }
}

// An empty result means that there is nothing to refuse. Binding passes a null key because it has
// no credentials to sign with.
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
  // RFC 5389 section 7.3.1: a Binding request, authenticated or not, answers the source address.
  if (const Bytes refusal = unknown_attributes(request, nullptr); !refusal.empty()) return refusal;
  auto writer = start_response(request, MessageClass::SuccessResponse);
  writer.add_xor_address(Attribute::XorMappedAddress, unmapped(request.source));
  return finish(writer, nullptr);
}

// The nonce is issued for this time and source, and authenticate later checks it against both. The
// client is expected to repeat its request with the new nonce.
Bytes TurnServer::Impl::challenge(const Request& request, ErrorCode code) {
  // RFC 5389 section 10.2.2: 401 and 438 carry the realm and a fresh nonce, and no MESSAGE-INTEGRITY.
  const auto nonce = nonces.issue(request.now, request.source);
  auto writer = start_response(request, MessageClass::ErrorResponse);
  writer.add_error_code(static_cast<int>(code), reason_phrase(code));
  writer.add_text(Attribute::Realm, config.realm);
  writer.add_text(Attribute::Nonce, as_text(nonce));
  return finish(writer, nullptr);
}

// On success key and username are set; otherwise key is empty and refusal holds the finished
// response. The username is a view into the received message, so whoever keeps it must copy it.
TurnServer::Impl::Authentication TurnServer::Impl::authenticate(const Request& request) {
  // RFC 5389 section 10.2.2, in its order.
  const stun::StunMessage& message = request.message;
  const stun::RawAttribute* integrity = message.find(Attribute::MessageIntegrity);
  // The usual first step of a client: it sends no credentials and learns the realm and a nonce
  // from the 401.
  if (integrity == nullptr) return {std::nullopt, {}, challenge(request, ErrorCode::Unauthorized)};
  const auto username_value = message.find_value(Attribute::Username);
  const auto realm_value = message.find_value(Attribute::Realm);
  const auto nonce_value = message.find_value(Attribute::Nonce);
  std::optional<std::string_view> username, realm, nonce;
  if (username_value) username = stun::read_text(*username_value, stun::kMaxUsername);
  if (realm_value) realm = stun::read_text(*realm_value, stun::kMaxRealm);
  if (nonce_value) nonce = stun::read_text(*nonce_value, stun::kMaxNonce);
  // An attribute that is absent and one that read_text refuses both leave an empty optional, so
  // both end in a plain 400 without a challenge.
  if (!username || !realm || !nonce || integrity->length != stun::kMessageIntegritySize) {
    return {std::nullopt, {}, error_response(request, ErrorCode::BadRequest, nullptr)};
  }
  // Checked before the hook is called, so a stale nonce costs no credential lookup. The 438 tells
  // the client to retry with the new nonce and the same credentials.
  if (!nonces.is_valid(*nonce, request.now, request.source)) {
    return {std::nullopt, {}, challenge(request, ErrorCode::StaleNonce)};
  }
  auto key = config.auth_handler->authenticate(*username, *realm, request.source);
  // A user the handler gives no key for and a wrong password get the same 401.
  if (!key || !stun::check_message_integrity(message, *key)) {
    return {std::nullopt, {}, challenge(request, ErrorCode::Unauthorized)};
  }
  return {*key, *username, {}};
}

// With the defaults of 600 and 3600: no attribute gives 600, 100 gives 600, 1800 stays, 7200 gives
// 3600. A 0 gives 0 on Refresh but 600 on Allocate. An unreadable value gives nullopt, which the
// callers answer with 400.
std::optional<std::chrono::seconds> TurnServer::Impl::desired_lifetime(const stun::StunMessage& message,
                                                                       bool allow_zero) const {
  // RFC 8656 sections 7.2 and 8.2: min(requested, maximum), never below the default; 0 only on Refresh.
  const auto value = message.find_value(Attribute::Lifetime);
  if (!value) return config.allocation_lifetime;
  const auto requested = stun::read_uint32(*value);
  if (!requested) return std::nullopt;
  if (*requested == 0 && allow_zero) return std::chrono::seconds(0);
  // Cap first, then raise. The result cannot pass the maximum, because create has checked that the
  // maximum is at least the default.
  const auto capped = std::min<std::chrono::seconds>(std::chrono::seconds(*requested), config.max_allocation_lifetime);
  return std::max(capped, config.allocation_lifetime);
}

// Checks the whole request before a relay socket is taken, so that a malformed request costs no
// port. After that come taking the socket, recording the allocation, starting its reader and
// answering.
Bytes TurnServer::Impl::allocate(const Request& request, const CredentialKey& key, std::string_view username) {
  // RFC 5766 section 6.2, in its order.
  const stun::StunMessage& message = request.message;
  const FiveTuple tuple{request.source, request.listener};
  if (const auto existing = find_allocation(tuple, request.now)) {
    // A client whose response got lost sends the same transaction ID again. It must get its
    // success once more, not a 437 for the allocation that it has just made.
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
  // Three states: empty without EVEN-PORT, false for an even port alone, true for an even port
  // with the next one reserved.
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
  // Zero is not allowed here, so a request for 0 seconds gets the default lifetime.
  const auto lifetime = desired_lifetime(message, false);
  if (!lifetime) return error_response(request, ErrorCode::BadRequest, &key);
  // close_on_strand empties the maps just once. An allocation added after that would keep its
  // socket open, so nothing is created and nothing answered.
  if (closing) return {};

  // The relay socket comes from one of three places: a reservation named by a token, the first
  // half of a new pair, or a single port.
  std::optional<RelayAllocation> relay;
  std::optional<std::uint64_t> issued_token;
  if (token) {
    relay = claim_reservation(*token, request.listener, request.now);
    if (!relay) return error_response(request, ErrorCode::InsufficientCapacity, &key);
  } else if (reserve_next.value_or(false)) {
    auto pair = take_relay_pair(request.listener, ipv4);
    if (!pair) return error_response(request, code_for_generator_error(pair.error(), ipv4), &key);
    relay = std::move(pair->first);
    // The second socket waits under this token, which the response carries, until a later Allocate
    // claims it or the sweeper closes it.
    issued_token = keep_reservation(std::move(pair->second), request.listener, request.now);
  } else {
    // The last argument is true if EVEN-PORT was present at all; here its reserve flag can only be
    // false.
    auto taken = take_relay(request.listener, ipv4, reserve_next.has_value());
    if (!taken) return error_response(request, code_for_generator_error(taken.error(), ipv4), &key);
    relay = std::move(*taken);
  }
  // Covers a relay that arrived without a socket, before the pointer is used below.
  if (!relay->socket) return error_response(request, ErrorCode::InsufficientCapacity, &key);
  stun::TransactionId id;
  std::copy(message.transaction_id().begin(), message.transaction_id().end(), id.begin());
  // Transaction ID and username are copied into the allocation: both are needed to recognise a
  // retransmission, and the received message they point into will be gone by then.
  auto allocation = std::make_shared<Allocation>(tuple, std::move(relay->socket), relay->relayed_address,
                                                 std::string(username), id, request.now + *lifetime);
  allocation->relay_local = allocation->relay_socket->local_endpoint();
  allocation->reservation_token = issued_token;
  // find_allocation returned null above and nothing has been suspended since, so the five-tuple is
  // free and the insert takes place.
  allocations.emplace(tuple, allocation);
  // If watch does not take the socket, a relay_loop of its own reads it; without either, data from
  // peers would not reach the client.
  if (!watch(allocation->relay_socket, Polled{request.listener, allocation})) spawn(relay_loop(allocation));
  return allocate_success(request, key, *allocation);
}

Bytes TurnServer::Impl::allocate_success(const Request& request, const CredentialKey& key,
                                         const Allocation& allocation) {
  auto writer = start_response(request, MessageClass::SuccessResponse);
  writer.add_xor_address(Attribute::XorRelayedAddress, allocation.relayed_address);
  // The time left, not the time granted: a retransmission that arrives 2 seconds after a grant of
  // 600 is told 598.
  writer.add_u32(Attribute::Lifetime, whole_seconds(allocation.expires - request.now));
  if (allocation.reservation_token) {
    std::uint8_t token[kReservationTokenSize];
    // The 64-bit token goes out high half first: 0x0102030405060708 becomes the bytes 01 to 08 in
    // that order.
    stun::write_u32(token, static_cast<std::uint32_t>(*allocation.reservation_token >> 32));
    stun::write_u32(token + 4, static_cast<std::uint32_t>(*allocation.reservation_token));
    writer.add(Attribute::ReservationToken, token);
  }
  writer.add_xor_address(Attribute::XorMappedAddress, unmapped(request.source));
  return finish(writer, &key);
}

// Sets a new expiry or, for a lifetime of 0, deletes the allocation. Just the user who made the
// allocation may do so. Permissions and channels are not renewed here.
Bytes TurnServer::Impl::refresh(const Request& request, const CredentialKey& key, std::string_view username) {
  // RFC 5766 section 7.2.
  const FiveTuple tuple{request.source, request.listener};
  const auto allocation = find_allocation(tuple, request.now);
  if (!allocation) return error_response(request, ErrorCode::AllocationMismatch, &key);
  if (allocation->username != username) return error_response(request, ErrorCode::WrongCredentials, &key);
  const auto lifetime = desired_lifetime(request.message, true);
  if (!lifetime) return error_response(request, ErrorCode::BadRequest, &key);
  if (lifetime->count() == 0) {
    // Removal needs an iterator, hence the second lookup. The allocation pointer must not be used
    // after this, and the response below needs nothing but the lifetime.
    remove_allocation(allocations.find(tuple));
  } else {
    // Counted from now, not added to the old expiry, so a refresh can also shorten: 3600 granted
    // at 0 s and refreshed with 600 at 10 s ends at 610 s.
    allocation->expires = request.now + *lifetime;
  }
  auto writer = start_response(request, MessageClass::SuccessResponse);
  writer.add_u32(Attribute::Lifetime, static_cast<std::uint32_t>(lifetime->count()));
  return finish(writer, &key);
}

// Works in two passes over the attributes: the first checks the peers and counts the new ones, the
// second installs. A refusal therefore leaves no part of the request in force.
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
    // A relay socket of one address family cannot reach a peer of the other, so such a peer gets
    // 443.
    if (!same_family(peer->address(), allocation->relayed_address.address())) {
      return error_response(request, ErrorCode::PeerAddressFamilyMismatch, &key);
    }
    if (config.permission_handler && !config.permission_handler(request.source, peer->address())) {
      return error_response(request, ErrorCode::Forbidden, &key);
    }
    ++peers;
    // Peers that already have a live permission are just renewed and need no room. A new peer
    // listed twice counts twice, so the count may be too high but not too low.
    if (!allocation->permits(peer->address(), request.now)) ++added;
  }
  if (peers == 0) return error_response(request, ErrorCode::BadRequest, &key);
  // The count can include lapsed permissions, so they are pruned before the request is refused.
  // With a limit of, say, 10, 9 entries of which 2 have lapsed and 3 new peers make 12; after
  // pruning 7 + 3 = 10 fits.
  if (allocation->permission_count() + added > Allocation::kMaxPermissions) {
    allocation->prune(request.now);
    if (allocation->permission_count() + added > Allocation::kMaxPermissions) {
      return error_response(request, ErrorCode::InsufficientCapacity, &key);
    }
  }
  const TimePoint expires = request.now + config.permission_lifetime;
  for (const stun::RawAttribute& attribute : message.attributes()) {
    if (attribute.type != static_cast<std::uint16_t>(Attribute::XorPeerAddress)) continue;
    // The optional is dereferenced without a check because the first pass has read the same value
    // successfully.
    allocation->add_permission(stun::read_xor_address(message.value(attribute), message.transaction_id())->address(),
                               expires);
  }
  auto writer = start_response(request, MessageClass::SuccessResponse);
  return finish(writer, &key);
}

// Binds a channel number to a peer and installs the peer's permission with it. All checks come
// before both changes, so a refused request adds neither.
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
  // A channel number or peer that is already taken is the client's mistake and gets 400. A full
  // table may just hold lapsed bindings, so it is pruned and checked once more before the 508.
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
  // Room for the permission is made sure of before the channel is bound; a binding without a
  // permission would relay nothing.
  if (!allocation->can_add_permission(peer->address())) {
    allocation->prune(request.now);
    if (!allocation->can_add_permission(peer->address())) {
      return error_response(request, ErrorCode::InsufficientCapacity, &key);
    }
  }
  // Asked last, so the hook is not called for a request that would fail anyway.
  if (config.permission_handler && !config.permission_handler(request.source, peer->address())) {
    return error_response(request, ErrorCode::Forbidden, &key);
  }
  // The two lifetimes differ, 600 and 300 seconds by default. A client that wants to use the
  // channel for its full time has to renew the permission in between, by CreatePermission or
  // another ChannelBind.
  allocation->bind_channel(*number, *peer, request.now + config.channel_bind_lifetime);
  allocation->add_permission(peer->address(), request.now + config.permission_lifetime);
  auto writer = start_response(request, MessageClass::SuccessResponse);
  return finish(writer, &key);
}

}  // namespace palvony::turn
