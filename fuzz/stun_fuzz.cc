// Feeds arbitrary datagrams to the STUN/TURN parser and to a whole TURN server. The input is a
// series of records; each is read by every attribute reader, then handed to a fresh server as a
// client datagram, as a peer's datagram on a relay socket, or re-signed with valid credentials so
// that the authenticated requests (Allocate, Refresh, CreatePermission, ChannelBind) are reached
// too. Nothing may crash, leak or read out of bounds, and closing the server must end every task.
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "fakes/fake_clock.hpp"
#include "turn/channel_data.hpp"
#include "turn/stun_attributes.hpp"
#include "turn/stun_integrity.hpp"
#include "turn/stun_message.hpp"
#include "turn/turn_fakes.hpp"
#include "turn/turn_server.hpp"

namespace {

using namespace palvony::turn;
using namespace std::chrono_literals;

// Record flags.
constexpr std::uint8_t kSourceMask = 0x03;
constexpr std::uint8_t kSigned = 0x04;
constexpr std::uint8_t kToRelay = 0x08;
constexpr std::uint8_t kRelayShift = 4;  // two bits: which relay socket
constexpr std::uint8_t kAdvanceClock = 0x40;
constexpr std::size_t kMaxRecords = 16;

void read_everything(std::span<const std::uint8_t> datagram) {
  if (auto channel = parse_channel_data(datagram)) (void)channel->data.size();
  const auto message = stun::StunMessage::parse(datagram);
  if (!message) return;
  const std::uint8_t key[16] = {1, 2, 3};
  (void)stun::check_message_integrity(*message, key);
  (void)stun::check_fingerprint(*message);
  std::array<std::uint16_t, 8> unknown;
  (void)stun::unknown_required_attributes(*message, unknown);
  for (const auto& attribute : message->attributes()) {
    const auto value = message->value(attribute);
    (void)stun::read_xor_address(value, message->transaction_id());
    (void)stun::read_address(value);
    (void)stun::read_text(value, stun::kMaxUsername);
    (void)stun::read_uint32(value);
    (void)stun::read_channel_number(value);
    (void)stun::read_requested_transport(value);
    (void)stun::read_requested_address_family(value);
    (void)stun::read_even_port(value);
    (void)stun::read_error_code(value);
  }
}

struct Done {
  bool* flag;
  void operator()(std::exception_ptr) const { *flag = true; }
};

void run_until(boost::asio::io_context& context, const bool& done) {
  // Every wait of the server is on a socket or a timer that never fires here, so polling ends.
  for (int turn = 0; turn < 10000 && !done; ++turn) {
    context.restart();
    if (context.poll() == 0 && !done) break;
  }
}

class Session {
 public:
  Session() {
    auth->add_user("alice", "palvony-relay", "secret");
    TurnServerConfig config;
    config.realm = "palvony-relay";
    config.listeners.push_back({listener, generator});
    config.auth_handler = auth;
    config.clock = clock;
    server = std::move(TurnServer::create(context.get_executor(), std::move(config))).value();
  }

  ~Session() {
    bool closed = false;
    boost::asio::co_spawn(context, server->close(), Done{&closed});
    run_until(context, closed);
    if (!closed) __builtin_trap();  // close must end every task
    server.reset();
    context.restart();
    context.poll();
  }

  void deliver(std::uint8_t flags, std::span<const std::uint8_t> bytes) {
    if (flags & kAdvanceClock) clock->advance(200s);
    const udp::endpoint source(boost::asio::ip::address_v4(0xC0000201 + (flags & kSourceMask)), 5000);
    if (flags & kToRelay) {
      if (generator->sockets.empty()) return;
      const auto& relay = generator->sockets[((flags >> kRelayShift) & 0x03) % generator->sockets.size()];
      relay->inject(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), source);
      bool settled = false;
      run_until(context, settled);
      return;
    }
    std::vector<std::uint8_t> datagram(bytes.begin(), bytes.end());
    if (flags & kSigned) datagram = sign(bytes, source);
    handle(datagram, source);
  }

 private:
  void handle(const std::vector<std::uint8_t>& datagram, const udp::endpoint& source) {
    bool done = false;
    boost::asio::co_spawn(context, server->handle_datagram(0, datagram, source), Done{&done});
    run_until(context, done);
  }

  // The record's attributes, with USERNAME, REALM, a valid NONCE, MESSAGE-INTEGRITY and FINGERPRINT.
  std::vector<std::uint8_t> sign(std::span<const std::uint8_t> bytes, const udp::endpoint& source) {
    const auto message = stun::StunMessage::parse(bytes);
    if (!message) return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    const std::string nonce = nonce_for(source);
    std::vector<std::uint8_t> buffer(bytes.size() + 256);
    stun::StunWriter writer(buffer, message->type(), message->transaction_id());
    for (const auto& attribute : message->attributes()) {
      switch (static_cast<stun::Attribute>(attribute.type)) {
        case stun::Attribute::Username:
        case stun::Attribute::Realm:
        case stun::Attribute::Nonce:
        case stun::Attribute::MessageIntegrity:
        case stun::Attribute::Fingerprint:
          break;
        default:
          writer.add(attribute.type, message->value(attribute));
      }
    }
    writer.add_text(stun::Attribute::Username, "alice")
        .add_text(stun::Attribute::Realm, "palvony-relay")
        .add_text(stun::Attribute::Nonce, nonce)
        .add_message_integrity(stun::long_term_key("alice", "palvony-relay", "secret"))
        .add_fingerprint();
    return std::vector<std::uint8_t>(writer.bytes().begin(), writer.bytes().end());
  }

  std::string nonce_for(const udp::endpoint& source) {
    const std::size_t before = listener->sent.size();
    handle(testing::make_request(stun::Method::Allocate), source);
    if (listener->sent.size() == before) return {};
    const auto reply = testing::read_reply(listener->sent.back().bytes);
    return reply ? reply->nonce : std::string();
  }

  boost::asio::io_context context;
  std::shared_ptr<palvony::testing::FakeClock> clock = std::make_shared<palvony::testing::FakeClock>();
  std::shared_ptr<testing::FakePacketSocket> listener = std::make_shared<testing::FakePacketSocket>(
      context.get_executor(), udp::endpoint(boost::asio::ip::make_address("198.51.100.1"), 3478));
  std::shared_ptr<testing::FakeRelayAddressGenerator> generator = std::make_shared<testing::FakeRelayAddressGenerator>();
  std::shared_ptr<testing::FakeAuthHandler> auth = std::make_shared<testing::FakeAuthHandler>();
  std::unique_ptr<TurnServer> server;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Session session;
  std::size_t at = 0;
  for (std::size_t record = 0; record < kMaxRecords && size - at >= 3; ++record) {
    const std::uint8_t flags = data[at];
    const std::size_t length = std::min<std::size_t>((data[at + 1] << 8) | data[at + 2], size - at - 3);
    const std::span<const std::uint8_t> bytes(data + at + 3, length);
    at += 3 + length;
    read_everything(bytes);
    session.deliver(flags, bytes);
  }
  return 0;
}
