// Doubles of the TURN server's seams: a PacketSocket that records what is sent and delivers what the
// test injects, a relay-address generator with scripted answers, an authentication hook with one
// user, and a builder of client requests.
#pragma once

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "turn/hooks.hpp"
#include "turn/packet_socket.hpp"
#include "turn/stun_attributes.hpp"
#include "turn/stun_integrity.hpp"
#include "turn/stun_message.hpp"

namespace palvony::turn::testing {

struct SentDatagram {
  std::vector<std::uint8_t> bytes;
  udp::endpoint destination;
  Traffic traffic = Traffic::relayed;
};

class FakePacketSocket final : public PacketSocket {
 public:
  FakePacketSocket(asio::any_io_executor executor, udp::endpoint local)
      : m_signal(executor, asio::steady_timer::time_point::max()), m_local(local) {}

  asio::awaitable<core::Expected<Datagram, std::string>> receive_from(asio::mutable_buffer buffer) override {
    ++pending_receives;
    while (m_inbox.empty() && !closed) {
      m_signal.expires_at(asio::steady_timer::time_point::max());
      co_await m_signal.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    --pending_receives;
    if (closed) co_return core::unexpected(std::string("closed"));
    auto [bytes, sender] = std::move(m_inbox.front());
    m_inbox.pop_front();
    const std::size_t size = std::min(bytes.size(), buffer.size());
    if (size > 0) std::memcpy(buffer.data(), bytes.data(), size);
    co_return Datagram{size, sender};
  }

  asio::awaitable<core::Expected<std::size_t, std::string>> send_to(asio::const_buffer buffer,
                                                                   udp::endpoint destination,
                                                                   Traffic traffic) override {
    const auto* data = static_cast<const std::uint8_t*>(buffer.data());
    sent.push_back(SentDatagram{std::vector<std::uint8_t>(data, data + buffer.size()), destination, traffic});
    co_return buffer.size();
  }

  core::Expected<void, std::string> close() override {
    closed = true;
    m_signal.cancel();
    return {};
  }

  udp::endpoint local_endpoint() const override { return m_local; }

  void inject(std::vector<std::uint8_t> bytes, udp::endpoint sender) {
    m_inbox.emplace_back(std::move(bytes), sender);
    m_signal.cancel();
  }

  std::vector<SentDatagram> sent;
  bool closed = false;
  int pending_receives = 0;

 private:
  asio::steady_timer m_signal;
  udp::endpoint m_local;
  std::deque<std::pair<std::vector<std::uint8_t>, udp::endpoint>> m_inbox;
};

// Hands out FakePacketSockets on 203.0.113.1, or the error scripted for a port.
class FakeRelayAddressGenerator final : public RelayAddressGenerator {
 public:
  core::Expected<void, std::string> validate() override {
    ++validations;
    if (validate_error) return core::unexpected(*validate_error);
    return {};
  }

  core::Expected<RelayAllocation, AllocationError> allocate(asio::any_io_executor executor, bool ipv4,
                                                            std::uint16_t requested_port) override {
    requests.push_back({ipv4, requested_port});
    if (auto error = errors.find(requested_port); error != errors.end()) return core::unexpected(error->second);
    if (any_error) return core::unexpected(*any_error);
    const std::uint16_t port = requested_port != 0 ? requested_port : next_port++;
    const udp::endpoint relayed(asio::ip::make_address("203.0.113.1"), port);
    auto socket = std::make_shared<FakePacketSocket>(executor, udp::endpoint(asio::ip::make_address("0.0.0.0"), port));
    sockets.push_back(socket);
    return RelayAllocation{socket, relayed};
  }

  struct Request {
    bool ipv4;
    std::uint16_t port;
  };
  std::vector<Request> requests;
  std::vector<std::shared_ptr<FakePacketSocket>> sockets;
  std::map<std::uint16_t, AllocationError> errors;  // by requested port
  std::optional<AllocationError> any_error;
  std::optional<std::string> validate_error;
  std::uint16_t next_port = 49161;
  int validations = 0;
};

// Knows the users it is given; anything else, or a scripted refusal, is refused.
class FakeAuthHandler final : public AuthHandler {
 public:
  void add_user(const std::string& username, const std::string& realm, const std::string& password) {
    std::lock_guard lock(m_mutex);
    m_users[username] = stun::long_term_key(username, realm, password);
  }

  core::Expected<CredentialKey, std::string> authenticate(std::string_view username, std::string_view,
                                                          const udp::endpoint&) override {
    std::lock_guard lock(m_mutex);
    ++m_calls;
    if (m_refusal) return core::unexpected(*m_refusal);
    const auto user = m_users.find(std::string(username));
    if (user == m_users.end()) return core::unexpected(std::string("unknown user"));
    return user->second;
  }

  // The text every authentication fails with from now on; none restores the users.
  void refuse_with(std::optional<std::string> text) {
    std::lock_guard lock(m_mutex);
    m_refusal = std::move(text);
  }
  int calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

 private:
  // The server may call from its own threads while a test changes the script.
  mutable std::mutex m_mutex;
  std::optional<std::string> m_refusal;
  int m_calls = 0;
  std::map<std::string, CredentialKey> m_users;
};

struct Credentials {
  std::string username;
  std::string realm;
  std::string nonce;
  CredentialKey key{};
};

inline stun::TransactionId random_transaction_id() {
  static std::mt19937 generator(12345);
  stun::TransactionId id;
  for (auto& b : id) b = static_cast<std::uint8_t>(generator());
  return id;
}

// A client request: `attributes` adds the method's own attributes; credentials add USERNAME, REALM,
// NONCE and MESSAGE-INTEGRITY; FINGERPRINT closes every request.
inline std::vector<std::uint8_t> make_request(stun::Method method,
                                              const std::function<void(stun::StunWriter&)>& attributes = {},
                                              const Credentials* credentials = nullptr,
                                              stun::TransactionId id = random_transaction_id(),
                                              stun::MessageClass message_class = stun::MessageClass::Request) {
  std::vector<std::uint8_t> buffer(2048);
  stun::StunWriter writer(buffer, stun::message_type(method, message_class), id);
  if (attributes) attributes(writer);
  if (credentials != nullptr) {
    writer.add_text(stun::Attribute::Username, credentials->username)
        .add_text(stun::Attribute::Realm, credentials->realm)
        .add_text(stun::Attribute::Nonce, credentials->nonce)
        .add_message_integrity(credentials->key);
  }
  writer.add_fingerprint();
  const auto bytes = writer.bytes();
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

inline void requested_udp(stun::StunWriter& writer) {
  const std::uint8_t udp_transport[] = {stun::kTransportUdp, 0, 0, 0};
  writer.add(stun::Attribute::RequestedTransport, udp_transport);
}

inline std::vector<std::uint8_t> make_send_indication(const udp::endpoint& peer, std::span<const std::uint8_t> data) {
  return make_request(
      stun::Method::Send,
      [&](stun::StunWriter& writer) {
        writer.add_xor_address(stun::Attribute::XorPeerAddress, peer).add(stun::Attribute::Data, data);
      },
      nullptr, random_transaction_id(), stun::MessageClass::Indication);
}

// What a test reads from a response.
struct Reply {
  std::vector<std::uint8_t> bytes;
  stun::MessageClass message_class = stun::MessageClass::Request;
  std::uint16_t method = 0;
  int error = 0;  // 0 for a success
  std::string realm;
  std::string nonce;
  std::optional<std::uint32_t> lifetime;
  std::optional<udp::endpoint> relayed;
  std::optional<udp::endpoint> mapped;
  std::vector<std::uint16_t> unknown;
  std::vector<std::uint8_t> reservation_token;
  bool has_integrity = false;
  stun::FingerprintCheck fingerprint = stun::FingerprintCheck::Absent;
  bool integrity_valid_with(std::span<const std::uint8_t> key) const {
    const auto message = stun::StunMessage::parse(bytes);
    return message && stun::check_message_integrity(*message, key);
  }
};

inline std::optional<Reply> read_reply(std::span<const std::uint8_t> bytes) {
  const auto message = stun::StunMessage::parse(bytes);
  if (!message) return std::nullopt;
  Reply reply;
  reply.bytes.assign(bytes.begin(), bytes.end());
  reply.message_class = message->message_class();
  reply.method = message->method();
  auto text = [&](stun::Attribute type) {
    const auto value = message->find_value(type);
    return value ? std::string(reinterpret_cast<const char*>(value->data()), value->size()) : std::string();
  };
  if (const auto value = message->find_value(stun::Attribute::ErrorCode)) {
    if (const auto error = stun::read_error_code(*value)) reply.error = error->code;
  }
  reply.realm = text(stun::Attribute::Realm);
  reply.nonce = text(stun::Attribute::Nonce);
  if (const auto value = message->find_value(stun::Attribute::Lifetime)) reply.lifetime = stun::read_uint32(*value);
  if (const auto value = message->find_value(stun::Attribute::XorRelayedAddress)) {
    reply.relayed = stun::read_xor_address(*value, message->transaction_id());
  }
  if (const auto value = message->find_value(stun::Attribute::XorMappedAddress)) {
    reply.mapped = stun::read_xor_address(*value, message->transaction_id());
  }
  if (const auto value = message->find_value(stun::Attribute::UnknownAttributes)) {
    for (std::size_t i = 0; i + 1 < value->size(); i += 2) reply.unknown.push_back(stun::read_u16(value->data() + i));
  }
  if (const auto value = message->find_value(stun::Attribute::ReservationToken)) {
    reply.reservation_token.assign(value->begin(), value->end());
  }
  reply.has_integrity = message->find(stun::Attribute::MessageIntegrity) != nullptr;
  reply.fingerprint = stun::check_fingerprint(*message);
  return reply;
}

// A Data indication's peer and payload.
struct DataIndication {
  udp::endpoint peer;
  std::vector<std::uint8_t> data;
};

inline std::optional<DataIndication> read_data_indication(std::span<const std::uint8_t> bytes) {
  const auto message = stun::StunMessage::parse(bytes);
  if (!message || !message->is(stun::Method::Data, stun::MessageClass::Indication)) return std::nullopt;
  const auto peer_value = message->find_value(stun::Attribute::XorPeerAddress);
  const auto data = message->find_value(stun::Attribute::Data);
  if (!peer_value || !data) return std::nullopt;
  const auto peer = stun::read_xor_address(*peer_value, message->transaction_id());
  if (!peer) return std::nullopt;
  return DataIndication{*peer, std::vector<std::uint8_t>(data->begin(), data->end())};
}

}  // namespace palvony::turn::testing
