// The server driven through handle_datagram with recording sockets and an injected clock, so every
// answer, drop and expiry is observed exactly.
#include "turn/turn_server.hpp"

#include <set>

#include <gtest/gtest.h>

#include "fakes/fake_clock.hpp"
#include "support/hex.hpp"
#include "turn/turn_errors.hpp"
#include "support/run_task.hpp"
#include "turn_fakes.hpp"

namespace palvony::turn {
namespace {

using namespace std::chrono_literals;
using stun::Attribute;
using stun::MessageClass;
using stun::Method;
using testing::Credentials;
using testing::FakePacketSocket;
using palvony::testing::from_hex;
using testing::make_request;
using testing::Reply;
using testing::requested_udp;
using palvony::testing::run_task;
using palvony::testing::settle;

// Used both in the server's configuration and in the client's key derivation. The two have to
// agree, or every signed request would fail with 401.
constexpr const char* kRealm = "palvony-relay";

// Takes IPv4 and IPv6 text alike. make_address throws on text that is not an address.
udp::endpoint endpoint(const char* address, std::uint16_t port) {
  return udp::endpoint(asio::ip::make_address(address), port);
}

// Everything runs on one io_context without extra threads, and the server makes progress only
// while run drives that context. Between two runs a test can therefore read the recorded datagrams
// and the state of the fakes without locking.
class TurnServerTest : public ::testing::Test {
 public:
  void SetUp() override {
    auth->add_user("alice", kRealm, "secret");
    // A second valid user, needed to show that good credentials still give no access to the
    // allocation of someone else.
    auth->add_user("bob", kRealm, "other");
    start();
  }

  void TearDown() override {
    // A test may already have closed the server itself, since a second close returns at once.
    // Tests that destroyed it leave a null pointer here.
    if (server) run(server->close());
  }

  // Builds a complete configuration and applies adjust last, so a test can override any setting.
  // The ASSERT returns from this function only, so after a failure server keeps its earlier value.
  void start(const std::function<void(TurnServerConfig&)>& adjust = {}) {
    TurnServerConfig config;
    config.realm = kRealm;
    config.listeners.push_back({listener, generator});
    config.auth_handler = auth;
    config.clock = clock;
    // Refuses exactly one peer address, which the CreatePermission and ChannelBind tests use to
    // get 403.
    config.permission_handler = [](const udp::endpoint&, const asio::ip::address& address) {
      return address != asio::ip::make_address("192.0.2.99");
    };
    if (adjust) adjust(config);
    auto created = TurnServer::create(context.get_executor(), std::move(config));
    ASSERT_TRUE(created.has_value()) << created.error();
    server = std::move(created).value();
  }

  template <typename T>
  T run(asio::awaitable<T> task) {
    return run_task(context, std::move(task));
  }

  // Hands one datagram to the server; answers its reply, if it sent one.
  std::optional<Reply> exchange(const std::vector<std::uint8_t>& datagram, udp::endpoint from) {
    // The answer is recognised by the growth of the record: an unchanged size after the run means
    // that the datagram was dropped. This needs the reply to be sent before handle_datagram
    // completes, and more than one reply fails the expectation below.
    const std::size_t before = listener->sent.size();
    run(server->handle_datagram(0, datagram, from));
    if (listener->sent.size() == before) return std::nullopt;
    EXPECT_EQ(listener->sent.size(), before + 1);
    EXPECT_EQ(listener->sent.back().destination, from);
    return testing::read_reply(listener->sent.back().bytes);
  }
  std::optional<Reply> exchange(const std::vector<std::uint8_t>& datagram) { return exchange(datagram, client); }

  // Sends an unsigned Allocate to draw a 401 and takes its nonce, then derives the key locally. A
  // wrong username or password is thus not noticed here but by the next signed request. The nonce
  // is good for the default client address only, so tests with other addresses fetch their own
  // challenge. Each call also adds one datagram to listener->sent.
  Credentials credentials(const std::string& username = "alice", const std::string& password = "secret") {
    const auto challenge = exchange(make_request(Method::Allocate, requested_udp));
    EXPECT_TRUE(challenge && challenge->error == 401);
    return Credentials{username, kRealm, challenge ? challenge->nonce : "", stun::long_term_key(username, kRealm, password)};
  }

  // Allocates from the default client address, with extra adding attributes after
  // REQUESTED-TRANSPORT. It does not check the error code, so it serves for refusals as well. A
  // missing reply is recorded as a failure and comes back as a default Reply, which callers can
  // read without a check.
  Reply allocate(const Credentials& user, const std::function<void(stun::StunWriter&)>& extra = {}) {
    const auto reply = exchange(make_request(
        Method::Allocate,
        [&](stun::StunWriter& writer) {
          requested_udp(writer);
          if (extra) extra(writer);
        },
        &user));
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(Reply{});
  }

  // Signs and sends from the default client address. The optional is handed on as it is, so
  // callers see the difference between a dropped request and an error answer.
  std::optional<Reply> request(Method method, const Credentials& user,
                               const std::function<void(stun::StunWriter&)>& attributes) {
    return exchange(make_request(method, attributes, &user));
  }

  std::size_t allocation_count() { return run(server->allocation_count()); }

  // Declared first and so destroyed last, after the server and the sockets that were given its
  // executor.
  asio::io_context context;
  std::shared_ptr<palvony::testing::FakeClock> clock = std::make_shared<palvony::testing::FakeClock>();
  // Never touches the network. What the server sends through it is kept in sent, in order, and
  // exchange reads the answers from there.
  std::shared_ptr<FakePacketSocket> listener =
      std::make_shared<FakePacketSocket>(context.get_executor(), endpoint("198.51.100.1", 3478));
  std::shared_ptr<testing::FakeRelayAddressGenerator> generator = std::make_shared<testing::FakeRelayAddressGenerator>();
  std::shared_ptr<testing::FakeAuthHandler> auth = std::make_shared<testing::FakeAuthHandler>();
  std::unique_ptr<TurnServer> server;
  const udp::endpoint client = endpoint("192.0.2.10", 50000);
  const udp::endpoint peer = endpoint("192.0.2.20", 6000);
};

TEST_F(TurnServerTest, BindingAnswersTheMappedAddress) {
  const auto reply = exchange(make_request(Method::Binding));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->message_class, MessageClass::SuccessResponse);
  EXPECT_EQ(reply->method, 0x001);
  // The mapped address is the source that exchange passed along with the datagram.
  EXPECT_EQ(reply->mapped, client);
  // A Binding request needs no credentials, so there is no key with which to sign the answer.
  EXPECT_FALSE(reply->has_integrity);
  EXPECT_EQ(reply->fingerprint, stun::FingerprintCheck::Valid);
}

TEST_F(TurnServerTest, UnauthenticatedRequestsAreChallenged) {
  // Only Allocate has a use for REQUESTED-TRANSPORT. The other three lack attributes they need and
  // still get 401, so the challenge comes before their attributes are judged.
  for (Method method : {Method::Allocate, Method::Refresh, Method::CreatePermission, Method::ChannelBind}) {
    SCOPED_TRACE(static_cast<int>(method));
    const auto reply = exchange(make_request(method, requested_udp));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->message_class, MessageClass::ErrorResponse);
    EXPECT_EQ(reply->method, static_cast<std::uint16_t>(method));
    EXPECT_EQ(reply->error, 401);
    EXPECT_EQ(reply->realm, kRealm);
    EXPECT_EQ(reply->nonce.size(), 32u);
    EXPECT_FALSE(reply->has_integrity);
    EXPECT_EQ(reply->fingerprint, stun::FingerprintCheck::Valid);
  }
  // A request without credentials is answered without asking the handler at all.
  EXPECT_EQ(auth->calls(), 0);
}

TEST_F(TurnServerTest, AuthenticationRefusals) {
  struct Case {
    const char* name;
    // Receives credentials that would be accepted and changes the one thing that the case is
    // about.
    std::function<void(TurnServerTest&, Credentials&)> prepare;
    int error;
    bool challenged;  // REALM and a fresh NONCE in the answer
  };
  // The stale nonce case advances by exactly 600 seconds, so a nonce of that age is already too
  // old. The forged nonce has the usual 32 characters, so its length does not give it away.
  const Case cases[] = {
      {"wrong password", [](TurnServerTest&, Credentials& c) { c.key = stun::long_term_key("alice", kRealm, "nope"); },
       401, true},
      {"unknown user", [](TurnServerTest&, Credentials& c) { c.username = "mallory"; }, 401, true},
      {"hook refusal", [](TurnServerTest& t, Credentials&) { t.auth->refuse_with("unauthorized peer"); }, 401, true},
      {"stale nonce", [](TurnServerTest& t, Credentials&) { t.clock->advance(600s); }, 438, true},
      {"nonce of another client", [](TurnServerTest& t, Credentials& c) {
         c.nonce = t.exchange(make_request(Method::Allocate, requested_udp), endpoint("192.0.2.11", 50000))->nonce;
       }, 438, true},
      {"forged nonce", [](TurnServerTest&, Credentials& c) { c.nonce = std::string(32, '0'); }, 438, true},
      {"no nonce", [](TurnServerTest&, Credentials& c) { c.nonce.clear(); }, 438, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The hook refusal of an earlier case would otherwise persist and turn the expected 438
    // answers into 401.
    auth->refuse_with(std::nullopt);
    // Fetched anew for each case, because the clock stays advanced after the stale nonce case and
    // older nonces have expired by then.
    Credentials user = credentials();
    c.prepare(*this, user);
    const Reply reply = allocate(user);
    EXPECT_EQ(reply.error, c.error);
    EXPECT_EQ(reply.realm, c.challenged ? kRealm : "");
    EXPECT_EQ(reply.nonce.size(), c.challenged ? 32u : 0u);
    if (c.error == 438) {
      // The client needs a different nonce for its retry; getting the refused one back would make
      // it fail again.
      EXPECT_NE(reply.nonce, user.nonce);
    }
    EXPECT_FALSE(reply.has_integrity);
  }
  // None of the refused requests got as far as asking for a relay socket.
  EXPECT_TRUE(generator->requests.empty());
}

TEST_F(TurnServerTest, IntegrityWithoutUsernameIsABadRequest) {
  Credentials user = credentials();
  // The writer works inside this buffer, so the buffer has to outlive it. The finished message is
  // copied out for exchange.
  std::vector<std::uint8_t> buffer(512);
  stun::StunWriter writer(buffer, stun::message_type(Method::Allocate, MessageClass::Request),
                          testing::random_transaction_id());
  requested_udp(writer);
  // USERNAME is left out while everything else is valid. MESSAGE-INTEGRITY goes last because it
  // covers the attributes written before it. The answer is 400 rather than a 401 challenge, since
  // the request is malformed and not merely unauthenticated.
  writer.add_text(Attribute::Realm, kRealm).add_text(Attribute::Nonce, user.nonce).add_message_integrity(user.key);
  const auto reply = exchange(std::vector<std::uint8_t>(writer.bytes().begin(), writer.bytes().end()));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->error, 400);
}

TEST_F(TurnServerTest, AllocateAnswersTheRelayedAddress) {
  const Credentials user = credentials();
  const Reply reply = allocate(user);
  EXPECT_EQ(reply.message_class, MessageClass::SuccessResponse);
  EXPECT_EQ(reply.error, 0);
  EXPECT_EQ(reply.relayed, endpoint("203.0.113.1", 49161));
  // The request carried no LIFETIME, so this is the default.
  EXPECT_EQ(reply.lifetime, 600u);
  EXPECT_EQ(reply.mapped, client);
  EXPECT_TRUE(reply.integrity_valid_with(user.key));
  EXPECT_EQ(reply.fingerprint, stun::FingerprintCheck::Valid);
  ASSERT_EQ(generator->requests.size(), 1u);
  EXPECT_TRUE(generator->requests[0].ipv4);
  // Port 0 leaves the choice to the generator; the server names a port only when EVEN-PORT asks
  // for one.
  EXPECT_EQ(generator->requests[0].port, 0);
  EXPECT_EQ(allocation_count(), 1u);
}

TEST_F(TurnServerTest, AllocateRefusals) {
  struct Case {
    const char* name;
    std::function<void(stun::StunWriter&)> attributes;
    // Scripts the generator for cases in which the request itself is fine. With nullopt the
    // refusal has to come from the server's own checks.
    std::optional<AllocationError> generator_error;
    int error;
  };
  // The attribute is one byte of protocol number and three reserved bytes; 17 is UDP and 6 is TCP.
  // The protocol is captured by value because the returned lambda outlives this call.
  auto transport = [](std::uint8_t protocol) {
    return [protocol](stun::StunWriter& w) {
      const std::uint8_t value[] = {protocol, 0, 0, 0};
      w.add(Attribute::RequestedTransport, value);
    };
  };
  // Family 1 is IPv4 and 2 is IPv6, so 3 is unknown and gets 440. The same code answers a refused
  // port when IPv6 was asked for, where the IPv4 case gets 508.
  auto family = [](std::uint8_t value) {
    return [value](stun::StunWriter& w) {
      requested_udp(w);
      const std::uint8_t bytes[] = {value, 0, 0, 0};
      w.add(Attribute::RequestedAddressFamily, bytes);
    };
  };
  // Eight bytes is the right length for a token, but no server issued this one, so it gets 508.
  // Combined with EVEN-PORT the request contradicts itself and gets 400 before the token matters.
  const std::uint8_t token[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::uint8_t even[1] = {0x80};
  const Case cases[] = {
      {"no REQUESTED-TRANSPORT", [](stun::StunWriter&) {}, std::nullopt, 400},
      {"TCP", transport(6), std::nullopt, 442},
      {"short REQUESTED-TRANSPORT",
       [](stun::StunWriter& w) {
         // The right protocol in an attribute of one byte instead of four: the length is judged
         // first, so the answer is 400 and not 442.
         const std::uint8_t value[] = {17};
         w.add(Attribute::RequestedTransport, value);
       },
       std::nullopt, 400},
      {"RESERVATION-TOKEN",
       [&](stun::StunWriter& w) {
         requested_udp(w);
         w.add(Attribute::ReservationToken, token);
       },
       std::nullopt, 508},
      {"RESERVATION-TOKEN with EVEN-PORT",
       [&](stun::StunWriter& w) {
         requested_udp(w);
         w.add(Attribute::ReservationToken, token).add(Attribute::EvenPort, even);
       },
       std::nullopt, 400},
      {"unknown address family", family(3), std::nullopt, 440},
      {"quota", requested_udp, AllocationError::quota, 486},
      {"no port", requested_udp, AllocationError::no_port, 508},
      {"port refused", requested_udp, AllocationError::port_refused, 508},
      {"IPv6 refused", family(2), AllocationError::port_refused, 440},
      {"generator unavailable", requested_udp, AllocationError::unavailable, 508},
  };
  // One set of credentials serves all cases because the clock does not move. The shared five-tuple
  // works too, as no case leaves an allocation behind; one that did would turn the next answer
  // into 437.
  const Credentials user = credentials();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    generator->any_error = c.generator_error;
    const auto reply = request(Method::Allocate, user, c.attributes);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->message_class, MessageClass::ErrorResponse);
    EXPECT_EQ(reply->error, c.error);
    // Refusals after authentication are signed.
    EXPECT_TRUE(reply->integrity_valid_with(user.key));
    EXPECT_EQ(reply->fingerprint, stun::FingerprintCheck::Valid);
  }
  EXPECT_EQ(allocation_count(), 0u);
}

TEST_F(TurnServerTest, UnknownRequiredAttributesAreListed) {
  const Credentials user = credentials();
  const auto reply = request(Method::Allocate, user, [](stun::StunWriter& w) {
    requested_udp(w);
    const std::uint8_t value[] = {1, 2, 3, 4};
    // Types below 0x8000 must be understood by the receiver, those from 0x8000 up may be ignored.
    // So 0x7ffe and 0x0030 are listed in the order sent, and 0x8123 is passed over.
    w.add(std::uint16_t{0x7ffe}, value).add(std::uint16_t{0x8123}, value).add(std::uint16_t{0x0030}, value);
  });
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->error, 420);
  EXPECT_EQ(reply->unknown, (std::vector<std::uint16_t>{0x7ffe, 0x0030}));
  EXPECT_TRUE(reply->integrity_valid_with(user.key));
  // A Binding request gets the same answer, unsigned.
  const auto binding = exchange(make_request(Method::Binding, [](stun::StunWriter& w) {
    const std::uint8_t value[] = {0, 0, 0, 1};
    w.add(std::uint16_t{0x0024}, value);
  }));
  ASSERT_TRUE(binding.has_value());
  EXPECT_EQ(binding->error, 420);
  EXPECT_EQ(binding->unknown, (std::vector<std::uint16_t>{0x0024}));
  EXPECT_FALSE(binding->has_integrity);
}

TEST_F(TurnServerTest, EvenPortTriesEachEvenPortOfTheRange) {
  // The top bit is clear: an even port is wanted, but the next one is not to be reserved.
  const std::uint8_t even[1] = {0x00};
  auto with_even_port = [&](stun::StunWriter& w) { w.add(Attribute::EvenPort, even); };
  // Errors are scripted for single ports here: 49160 and 49162 are busy and 49164 is the first
  // even port to succeed. The odd ports between them are never asked for.
  generator->errors[49160] = AllocationError::no_port;
  generator->errors[49162] = AllocationError::no_port;
  const Reply reply = allocate(credentials(), with_even_port);
  EXPECT_EQ(reply.error, 0);
  EXPECT_EQ(reply.relayed, endpoint("203.0.113.1", 49164));
  ASSERT_EQ(generator->requests.size(), 3u);
  EXPECT_EQ(generator->requests[0].port, 49160);
  EXPECT_EQ(generator->requests[1].port, 49162);
  EXPECT_EQ(generator->requests[2].port, 49164);

  // Every even port busy: 21 tries (49160 to 49200), then 508.
  generator->requests.clear();
  generator->any_error = AllocationError::no_port;
  // The default client already holds an allocation and would get 437, so the search is repeated
  // from another address with a nonce issued to it.
  const auto other = endpoint("192.0.2.12", 50000);
  const auto challenge = exchange(make_request(Method::Allocate, requested_udp), other);
  const Credentials user{"alice", kRealm, challenge->nonce, stun::long_term_key("alice", kRealm, "secret")};
  const auto full = exchange(make_request(Method::Allocate, [&](stun::StunWriter& w) {
    requested_udp(w);
    with_even_port(w);
  }, &user), other);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->error, 508);
  // Both ends of the range are tried: (49200 - 49160) / 2 + 1 = 21.
  EXPECT_EQ(generator->requests.size(), 21u);
  EXPECT_EQ(generator->requests.back().port, 49200);

  // The quota stops the search at once.
  generator->requests.clear();
  // Drops the scripts for 49160 and 49162, so the quota error is the only one left.
  generator->errors.clear();
  generator->any_error = AllocationError::quota;
  // The credentials can be used again: the clock has not moved, and the refused Allocate left
  // nothing on this five-tuple. A quota error does not depend on the port, so trying further ones
  // would be pointless.
  const auto quota = exchange(make_request(Method::Allocate, [&](stun::StunWriter& w) {
    requested_udp(w);
    with_even_port(w);
  }, &user), other);
  EXPECT_EQ(quota->error, 486);
  EXPECT_EQ(generator->requests.size(), 1u);
}

TEST_F(TurnServerTest, EvenPortRangeIsConfigurable) {
  server.reset();
  // The lower bound is odd, so the search starts at 49302 and goes on to 49304 and 49306. The
  // upper bound is even and belongs to the range, which makes three tries.
  start([](TurnServerConfig& config) { config.even_port_range = PortRange{49301, 49306}; });
  const std::uint8_t even[1] = {0x00};
  generator->any_error = AllocationError::no_port;
  EXPECT_EQ(allocate(credentials(), [&](stun::StunWriter& w) { w.add(Attribute::EvenPort, even); }).error, 508);
  ASSERT_EQ(generator->requests.size(), 3u);
  EXPECT_EQ(generator->requests[0].port, 49302);
  EXPECT_EQ(generator->requests[2].port, 49306);
}

TEST_F(TurnServerTest, EvenPortWithTheReserveBitKeepsTheNextPort) {
  // The top bit asks the server to hold the next higher port too and to hand out a token for it.
  const std::uint8_t reserve[1] = {0x80};
  generator->errors[49161] = AllocationError::no_port;  // so 49160 is given back, 49162 and 49163 used
  const Reply first = allocate(credentials(), [&](stun::StunWriter& w) { w.add(Attribute::EvenPort, reserve); });
  ASSERT_EQ(first.error, 0);
  EXPECT_EQ(first.relayed, endpoint("203.0.113.1", 49162));
  ASSERT_EQ(first.reservation_token.size(), 8u);
  // Only successful requests make a socket, so the list holds 49160, 49162 and 49163. The refused
  // 49161 does not appear in it.
  ASSERT_EQ(generator->sockets.size(), 3u);
  EXPECT_TRUE(generator->sockets[0]->closed);   // 49160, whose neighbour was busy
  EXPECT_FALSE(generator->sockets[2]->closed);  // 49163, kept

  // Another five-tuple claims the reserved port with the token, once.
  auto claim = [&](const udp::endpoint& from, const std::vector<std::uint8_t>& token) {
    // Nonces are tied to the client's address, so each claimant needs a challenge of its own.
    const auto challenge = exchange(make_request(Method::Allocate, requested_udp), from);
    const Credentials user{"alice", kRealm, challenge->nonce, stun::long_term_key("alice", kRealm, "secret")};
    return exchange(make_request(Method::Allocate, [&](stun::StunWriter& w) {
      requested_udp(w);
      w.add(Attribute::ReservationToken, token);
    }, &user), from);
  };
  // Taken before the claim. The count must not change, because the reserved socket is handed over
  // and no new one is requested.
  const std::size_t requests = generator->requests.size();
  const auto second = claim(endpoint("192.0.2.15", 50000), first.reservation_token);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->error, 0);
  EXPECT_EQ(second->relayed, endpoint("203.0.113.1", 49163));
  // The claimed port came from a reservation and reserves nothing further, so no new token is
  // given out.
  EXPECT_TRUE(second->reservation_token.empty());
  EXPECT_EQ(generator->requests.size(), requests);
  // A third address is used so that the refusal comes from the spent token and not from an
  // allocation that already exists, which would be 437.
  EXPECT_EQ(claim(endpoint("192.0.2.16", 50000), first.reservation_token)->error, 508);

  // An unclaimed reservation lapses after 30 seconds and its socket is given back.
  const auto other = endpoint("192.0.2.17", 50000);
  const auto challenge = exchange(make_request(Method::Allocate, requested_udp), other);
  const Credentials user{"alice", kRealm, challenge->nonce, stun::long_term_key("alice", kRealm, "secret")};
  const auto third = exchange(make_request(Method::Allocate, [&](stun::StunWriter& w) {
    requested_udp(w);
    w.add(Attribute::EvenPort, reserve);
  }, &user), other);
  ASSERT_TRUE(third && third->error == 0);
  // The even port is opened before its neighbour, so the newest socket is the reserved one. The
  // copied pointer keeps it available for the check below.
  const auto kept = generator->sockets.back();
  clock->advance(30s);
  // Exactly 30 seconds after the reservation the token is already invalid.
  EXPECT_EQ(claim(endpoint("192.0.2.18", 50000), third->reservation_token)->error, 508);
  EXPECT_TRUE(kept->closed);
}

TEST_F(TurnServerTest, CloseGivesBackReservedSockets) {
  const std::uint8_t reserve[1] = {0x80};
  ASSERT_EQ(allocate(credentials(), [&](stun::StunWriter& w) { w.add(Attribute::EvenPort, reserve); }).error, 0);
  // The first socket is the relay of the allocation and the second is the reserved port, which no
  // allocation owns yet. Close has to find that one as well.
  ASSERT_EQ(generator->sockets.size(), 2u);
  run(server->close());
  EXPECT_TRUE(generator->sockets[1]->closed);
  server.reset();
  run(settle());
  // The remaining reference is the generator's own list.
  EXPECT_EQ(generator->sockets[1].use_count(), 1);
}

TEST_F(TurnServerTest, LifetimesAreClamped) {
  struct Case {
    std::optional<std::uint32_t> requested;
    std::uint32_t granted;
  };
  // A missing lifetime gives the default of 600. Both 0 and 30 are raised to 600, 1800 is within
  // bounds and kept, and 7200 is cut to 3600. In an Allocate, 0 therefore does not mean deletion
  // as it does in a Refresh.
  constexpr Case cases[] = {{std::nullopt, 600}, {0, 600}, {30, 600}, {1800, 1800}, {7200, 3600}};
  // Each case gets its own source port and so its own five-tuple; a repeated one would be answered
  // with 437.
  std::uint16_t port = 40000;
  for (const auto& c : cases) {
    // The number 12345 only labels the case without a LIFETIME in failure messages.
    SCOPED_TRACE(c.requested.value_or(12345));
    const udp::endpoint from = endpoint("192.0.2.30", port++);
    const auto challenge = exchange(make_request(Method::Allocate, requested_udp), from);
    const Credentials user{"alice", kRealm, challenge->nonce, stun::long_term_key("alice", kRealm, "secret")};
    const auto reply = exchange(make_request(Method::Allocate, [&](stun::StunWriter& w) {
      requested_udp(w);
      if (c.requested) w.add_u32(Attribute::Lifetime, *c.requested);
    }, &user), from);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->error, 0);
    EXPECT_EQ(reply->lifetime, c.granted);
  }
}

TEST_F(TurnServerTest, OneAllocationPerFiveTuple) {
  const Credentials user = credentials();
  // The transaction ID is fixed so that the same bytes can be sent twice. It is what separates a
  // retransmission from the new Allocate further down, which comes from the same address and user.
  const auto id = testing::random_transaction_id();
  const auto first = make_request(Method::Allocate, requested_udp, &user, id);
  const auto reply = exchange(first);
  ASSERT_TRUE(reply && reply->error == 0);
  // A retransmission gets the same answer and makes nothing new.
  const auto again = exchange(first);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->error, 0);
  EXPECT_EQ(again->relayed, reply->relayed);
  // The repeated request was answered from the existing allocation, without a second relay socket.
  EXPECT_EQ(generator->requests.size(), 1u);
  // A new Allocate from the same five-tuple is a mismatch.
  EXPECT_EQ(allocate(user).error, 437);
  EXPECT_EQ(allocation_count(), 1u);
}

TEST_F(TurnServerTest, RequestsWithoutAnAllocationAre437AndOthersCredentials441) {
  const Credentials alice = credentials();
  const auto peer_attribute = [&](stun::StunWriter& w) { w.add_xor_address(Attribute::XorPeerAddress, peer); };
  const auto channel = [&](stun::StunWriter& w) {
    w.add_u32(Attribute::ChannelNumber, 0x40000000).add_xor_address(Attribute::XorPeerAddress, peer);
  };
  EXPECT_EQ(request(Method::Refresh, alice, {})->error, 437);
  EXPECT_EQ(request(Method::CreatePermission, alice, peer_attribute)->error, 437);
  EXPECT_EQ(request(Method::ChannelBind, alice, channel)->error, 437);
  ASSERT_EQ(allocate(alice).error, 0);
  // Keeps the nonce, which is tied to the address and not to the user, and takes the second user's
  // own valid key. Authentication therefore succeeds, and what refuses the requests is the check
  // of who owns the allocation.
  Credentials bob = alice;
  bob.username = "bob";
  bob.key = stun::long_term_key("bob", kRealm, "other");
  EXPECT_EQ(request(Method::Refresh, bob, {})->error, 441);
  EXPECT_EQ(request(Method::CreatePermission, bob, peer_attribute)->error, 441);
  EXPECT_EQ(request(Method::ChannelBind, bob, channel)->error, 441);
}

TEST_F(TurnServerTest, RefreshExtendsAndZeroDeletes) {
  const Credentials user = credentials();
  ASSERT_EQ(allocate(user).error, 0);
  // 1200 lies between the default of 600 and the maximum of 3600, so it is granted unchanged.
  const auto longer = request(Method::Refresh, user, [](stun::StunWriter& w) { w.add_u32(Attribute::Lifetime, 1200); });
  ASSERT_TRUE(longer.has_value());
  EXPECT_EQ(longer->error, 0);
  EXPECT_EQ(longer->lifetime, 1200u);
  EXPECT_TRUE(longer->integrity_valid_with(user.key));

  // Zero is taken literally in a Refresh: the allocation ends and the answer reports a lifetime of
  // 0, not the 600 that an Allocate would get.
  const auto deleted = request(Method::Refresh, user, [](stun::StunWriter& w) { w.add_u32(Attribute::Lifetime, 0); });
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(deleted->error, 0);
  EXPECT_EQ(deleted->lifetime, 0u);
  EXPECT_EQ(allocation_count(), 0u);
  ASSERT_EQ(generator->sockets.size(), 1u);
  // Deleting the allocation closes its relay socket at once; no time has to pass on the clock.
  EXPECT_TRUE(generator->sockets[0]->closed);
  EXPECT_EQ(request(Method::Refresh, user, {})->error, 437);
}

TEST_F(TurnServerTest, AllocationsExpire) {
  ASSERT_EQ(allocate(credentials()).error, 0);
  // One second short of the default lifetime. The Refresh below then grants 600 more seconds,
  // counted from 599, so the allocation ends at 1199.
  clock->advance(599s);
  // Still there: the lifetime counts from the Allocate.
  EXPECT_EQ(request(Method::Refresh, credentials(), [](stun::StunWriter& w) {
              w.add_u32(Attribute::Lifetime, 600);
            })->error, 0);
  // Brings the clock to 1199, exactly the end of the renewed lifetime, and the allocation is
  // already gone.
  clock->advance(600s);
  // The credentials are fetched again because the nonces issued earlier are now at least 600
  // seconds old and would give 438 instead of 437.
  EXPECT_EQ(request(Method::Refresh, credentials(), {})->error, 437);
  EXPECT_TRUE(generator->sockets[0]->closed);
  // The sweep also removes an expired allocation nobody asks about, within its period.
  const auto other = endpoint("192.0.2.13", 50000);
  const auto challenge = exchange(make_request(Method::Allocate, requested_udp), other);
  const Credentials user{"alice", kRealm, challenge->nonce, stun::long_term_key("alice", kRealm, "secret")};
  ASSERT_EQ(exchange(make_request(Method::Allocate, requested_udp, &user), other)->error, 0);
  clock->advance(601s);
  // Expiry follows the fake clock, but the sweep wakes up in real time, so the test really waits:
  // up to 30 steps of 100 ms, or three seconds. Waiting on a timer of the same context lets the
  // sweep run in the meantime.
  run([&]() -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (int i = 0; i < 30 && !generator->sockets[1]->closed; ++i) {
      timer.expires_after(100ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
  }());
  EXPECT_TRUE(generator->sockets[1]->closed);
  EXPECT_EQ(allocation_count(), 0u);
}

TEST_F(TurnServerTest, CreatePermissionRules) {
  const Credentials user = credentials();
  ASSERT_EQ(allocate(user).error, 0);
  struct Case {
    const char* name;
    std::function<void(stun::StunWriter&)> attributes;
    int error;
  };
  // All cases use one allocation, which the refusals must leave in place. A single bad peer
  // refuses the whole request, even next to a good one. Port 1 in the peer addresses is arbitrary,
  // as a permission covers an address and not a port.
  const Case cases[] = {
      {"no peer", [](stun::StunWriter&) {}, 400},
      {"IPv6 peer on an IPv4 relay",
       [](stun::StunWriter& w) { w.add_xor_address(Attribute::XorPeerAddress, endpoint("2001:db8::1", 1)); }, 443},
      {"malformed peer",
       [](stun::StunWriter& w) {
         // Family 1 is IPv4, but the value stops after the port: four bytes where an IPv4 address
         // needs eight.
         const std::uint8_t value[] = {0, 1, 0, 0};
         w.add(Attribute::XorPeerAddress, value);
       },
       400},
      {"one good peer and one malformed",
       [&](stun::StunWriter& w) {
         // The length is right for IPv4, but 3 is not a known address family.
         const std::uint8_t value[] = {0, 3, 0, 0, 0, 0, 0, 0};
         w.add_xor_address(Attribute::XorPeerAddress, peer).add(Attribute::XorPeerAddress, value);
       },
       400},
      {"forbidden peer",
       [](stun::StunWriter& w) { w.add_xor_address(Attribute::XorPeerAddress, endpoint("192.0.2.99", 1)); }, 403},
      {"two peers",
       [&](stun::StunWriter& w) {
         w.add_xor_address(Attribute::XorPeerAddress, peer)
             .add_xor_address(Attribute::XorPeerAddress, endpoint("192.0.2.21", 1));
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = request(Method::CreatePermission, user, c.attributes);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->error, c.error);
    EXPECT_TRUE(reply->integrity_valid_with(user.key));
  }
}

TEST_F(TurnServerTest, ChannelBindRules) {
  const Credentials user = credentials();
  ASSERT_EQ(allocate(user).error, 0);
  struct Case {
    const char* name;
    std::uint32_t channel;  // the CHANNEL-NUMBER value: number << 16
    std::optional<udp::endpoint> peer;
    int error;
  };
  // The order matters, since the later cases rely on the binding of 0x4000 to port 6000. Repeating
  // it is a refresh and succeeds; the same number for port 6001, or the same peer on 0x4001, gets
  // 400. A channel is thus tied to address and port together. 0x3FFF and 0x8000 lie just outside
  // the accepted numbers, and 0x4000 and 0x7FFF are the outermost ones inside.
  const Case cases[] = {
      {"0x3FFF", 0x3FFF0000, endpoint("192.0.2.20", 6000), 400},
      {"0x8000", 0x80000000, endpoint("192.0.2.20", 6000), 400},
      {"no peer", 0x40000000, std::nullopt, 400},
      {"IPv6 peer", 0x40000000, endpoint("2001:db8::1", 6000), 443},
      {"forbidden peer", 0x40000000, endpoint("192.0.2.99", 6000), 403},
      {"0x4000", 0x40000000, endpoint("192.0.2.20", 6000), 0},
      {"0x4000 again, refreshed", 0x40000000, endpoint("192.0.2.20", 6000), 0},
      {"0x4000 for another peer", 0x40000000, endpoint("192.0.2.20", 6001), 400},
      {"the peer on another number", 0x40010000, endpoint("192.0.2.20", 6000), 400},
      {"0x7FFF", 0x7FFF0000, endpoint("192.0.2.21", 6000), 0},
      {"0x5000, above RFC 8656's range", 0x50000000, endpoint("192.0.2.22", 6000), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = request(Method::ChannelBind, user, [&](stun::StunWriter& w) {
      w.add_u32(Attribute::ChannelNumber, c.channel);
      if (c.peer) w.add_xor_address(Attribute::XorPeerAddress, *c.peer);
    });
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->error, c.error);
    EXPECT_TRUE(reply->integrity_valid_with(user.key));
  }
}

TEST_F(TurnServerTest, DataNeedsAPermissionBothWays) {
  const Credentials user = credentials();
  ASSERT_EQ(allocate(user).error, 0);
  // The reference stays valid because the generator's list holds the socket and this test makes no
  // further allocation.
  auto& relay = *generator->sockets.at(0);
  const auto payload = from_hex("80 01 02 03 04 05 06 07 08 09 0a 0b");

  // Without a permission a Send indication goes nowhere, and the peer's datagrams are dropped.
  EXPECT_FALSE(exchange(testing::make_send_indication(peer, payload)).has_value());
  EXPECT_TRUE(relay.sent.empty());
  relay.inject(payload, peer);
  // An injected datagram is taken up by the server's receive task, not by a call of the test, so
  // the context has to run before the result can be checked.
  run(settle());
  EXPECT_EQ(listener->sent.size(), 2u);  // the challenge and the Allocate answer only

  // The permission names port 1, yet the data below goes to port 6000: only the address counts.
  ASSERT_EQ(request(Method::CreatePermission, user, [&](stun::StunWriter& w) {
              w.add_xor_address(Attribute::XorPeerAddress, endpoint("192.0.2.20", 1));
            })->error, 0);
  exchange(testing::make_send_indication(peer, payload));
  ASSERT_EQ(relay.sent.size(), 1u);
  EXPECT_EQ(relay.sent[0].destination, peer);
  EXPECT_EQ(palvony::testing::spaced_hex(relay.sent[0].bytes), palvony::testing::spaced_hex(payload));

  // Another port of the permitted address is let in; another address is not.
  const std::size_t before = listener->sent.size();
  // The datagram from the address without a permission goes in first. If it were let through, two
  // new datagrams would be recorded instead of one.
  relay.inject(from_hex("80 aa"), endpoint("192.0.2.77", 6000));
  relay.inject(payload, endpoint("192.0.2.20", 6001));
  run(settle());
  ASSERT_EQ(listener->sent.size(), before + 1);
  EXPECT_EQ(listener->sent.back().destination, client);
  const auto indication = testing::read_data_indication(listener->sent.back().bytes);
  ASSERT_TRUE(indication.has_value());
  EXPECT_EQ(indication->peer, endpoint("192.0.2.20", 6001));
  EXPECT_EQ(palvony::testing::spaced_hex(indication->data), palvony::testing::spaced_hex(payload));

  // Permissions last 300 seconds.
  clock->advance(300s);
  exchange(testing::make_send_indication(peer, payload));
  // Still the one datagram from before: at exactly 300 seconds the permission has already lapsed.
  EXPECT_EQ(relay.sent.size(), 1u);
}

TEST_F(TurnServerTest, ChannelDataBothWays) {
  const Credentials user = credentials();
  ASSERT_EQ(allocate(user).error, 0);
  auto& relay = *generator->sockets.at(0);
  ASSERT_EQ(request(Method::ChannelBind, user, [&](stun::StunWriter& w) {
              w.add_u32(Attribute::ChannelNumber, 0x4abc0000).add_xor_address(Attribute::XorPeerAddress, peer);
            })->error, 0);

  // Channel 0x4abc, length 5, five bytes of payload and three of padding up to a multiple of four.
  // Only the five bytes are relayed, and the client gets no answer.
  EXPECT_FALSE(exchange(from_hex("4abc 0005 0102030405 000000")).has_value());
  ASSERT_EQ(relay.sent.size(), 1u);
  EXPECT_EQ(relay.sent[0].destination, peer);
  EXPECT_EQ(palvony::testing::spaced_hex(relay.sent[0].bytes), "01 02 03 04 05");
  // Unbound channels go nowhere.
  exchange(from_hex("4abd 0001 01 000000"));
  EXPECT_EQ(relay.sent.size(), 1u);

  // Three answers are recorded so far: the challenge, the Allocate and the ChannelBind. The loop
  // further down relies on everything before this index being an answer of the server.
  const std::size_t before = listener->sent.size();
  relay.inject(from_hex("80 11 22"), peer);
  run(settle());
  ASSERT_EQ(listener->sent.size(), before + 1);
  // The same framing in the other direction: channel number, length 3 and the payload, with no
  // padding after it.
  EXPECT_EQ(palvony::testing::spaced_hex(listener->sent.back().bytes), "4a bc 00 03 80 11 22");
  EXPECT_EQ(listener->sent.back().destination, client);

  // The sockets are told what is relayed and what is the server's own answer, for a gate to meter.
  EXPECT_EQ(relay.sent[0].traffic, Traffic::relayed);
  EXPECT_EQ(listener->sent.back().traffic, Traffic::relayed);
  for (std::size_t i = 0; i < before; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(listener->sent[i].traffic, Traffic::answer);
  }

  // The channel outlives its permission unless refreshed: after 300 s nothing passes.
  clock->advance(300s);
  exchange(from_hex("4abc 0001 01"));
  EXPECT_EQ(relay.sent.size(), 1u);
}

// RFC 8489 section 5: no part of an indication's transaction ID may be guessed from the last one.
TEST_F(TurnServerTest, DataIndicationsHaveRandomTransactionIds) {
  const Credentials user = credentials();
  ASSERT_EQ(allocate(user).error, 0);
  ASSERT_EQ(request(Method::CreatePermission, user, [&](stun::StunWriter& w) {
              w.add_xor_address(Attribute::XorPeerAddress, peer);
            })->error, 0);
  auto& relay = *generator->sockets.at(0);
  const std::size_t before = listener->sent.size();
  constexpr std::size_t kIndications = 64;
  for (std::size_t i = 0; i < kIndications; ++i) relay.inject(from_hex("80 01 02 03"), peer);
  run(settle());
  // One indication for each injected datagram. This has to hold before the loop reads everything
  // from before onwards as an indication.
  ASSERT_EQ(listener->sent.size(), before + kIndications);
  std::set<std::vector<std::uint8_t>> ids;
  // One set for each of the 12 bytes of the ID, collecting the values seen at that position.
  std::array<std::set<std::uint8_t>, 12> values_at;
  for (std::size_t i = before; i < listener->sent.size(); ++i) {
    const auto& bytes = listener->sent[i].bytes;
    ASSERT_TRUE(testing::read_data_indication(bytes).has_value());
    // The transaction ID takes up bytes 8 to 19 of the STUN header, after the type, the length and
    // the four-byte magic cookie.
    ids.emplace(bytes.begin() + 8, bytes.begin() + 20);
    for (std::size_t at = 0; at < 12; ++at) values_at[at].insert(bytes[8 + at]);
  }
  EXPECT_EQ(ids.size(), kIndications);
  // A counter or a fixed prefix keeps some byte the same across 64 indications; random bytes all
  // but never do (a chance of 256^-63 per byte).
  for (std::size_t at = 0; at < 12; ++at) {
    SCOPED_TRACE(at);
    EXPECT_GT(values_at[at].size(), 1u);
  }
}

TEST_F(TurnServerTest, MalformedDatagramsAreDropped) {
  const Credentials user = credentials();
  ASSERT_EQ(allocate(user).error, 0);
  auto valid = make_request(Method::Binding);
  auto bad_fingerprint = valid;
  // The last byte belongs to FINGERPRINT, which closes the message, so one flipped bit spoils the
  // checksum and leaves the rest as it was.
  bad_fingerprint[bad_fingerprint.size() - 1] ^= 1;
  auto bad_length = valid;
  // Byte 3 is the low byte of the message length. Adding four keeps it a multiple of four but
  // claims more bytes than the datagram has.
  bad_length[3] += 4;
  auto response = testing::make_request(Method::Binding, {}, nullptr, testing::random_transaction_id(),
                                        MessageClass::SuccessResponse);
  auto data_indication = testing::make_request(Method::Data, {}, nullptr, testing::random_transaction_id(),
                                               MessageClass::Indication);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> datagram;
  };
  // Each entry breaks one rule. The truncated header has 19 of 20 bytes. The short ChannelData
  // announces 16 bytes and brings two. In the last entry the message length of 8 is right, but its
  // attribute claims nine bytes where four follow.
  const Case cases[] = {
      {"empty", {}},
      {"one byte", {0x00}},
      {"RTP", from_hex("80 00 00 01 00 00 00 00 00 00 00 00")},
      {"truncated header", std::vector<std::uint8_t>(valid.begin(), valid.begin() + 19)},
      {"length beyond the datagram", bad_length},
      {"wrong FINGERPRINT", bad_fingerprint},
      {"a success response", response},
      {"a Data indication from a client", data_indication},
      {"Send indication without peer", testing::make_request(Method::Send, [](stun::StunWriter& w) {
         const std::uint8_t data[] = {1};
         w.add(Attribute::Data, data);
       }, nullptr, testing::random_transaction_id(), MessageClass::Indication)},
      {"ChannelData shorter than its length", from_hex("4000 0010 0102")},
      {"ChannelData on a channel number out of range", from_hex("3fff 0000")},
      {"attribute past the end", from_hex("0001 0008 2112a442 000000000000000000000000 00060009 61626364")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(exchange(c.datagram).has_value());
  }
  // Nothing leaked to the relay side either, although an allocation exists through which data
  // could have gone out.
  EXPECT_TRUE(generator->sockets.at(0)->sent.empty());
  // Unknown methods are answered, as requests.
  const auto unknown = exchange(make_request(static_cast<Method>(0x00F)));
  ASSERT_TRUE(unknown.has_value());
  // The request was unsigned, yet the answer is 400 and not a 401 challenge.
  EXPECT_EQ(unknown->error, 400);
}

TEST_F(TurnServerTest, CloseClosesEverySocketAndEndsEveryTask) {
  ASSERT_EQ(allocate(credentials()).error, 0);
  const auto other = endpoint("192.0.2.14", 50000);
  const auto challenge = exchange(make_request(Method::Allocate, requested_udp), other);
  const Credentials user{"alice", kRealm, challenge->nonce, stun::long_term_key("alice", kRealm, "secret")};
  ASSERT_EQ(exchange(make_request(Method::Allocate, requested_udp, &user), other)->error, 0);
  // Gives the receive tasks of the new allocations a chance to start, so the counts below are
  // settled.
  run(settle());
  EXPECT_EQ(listener->pending_receives, 1);
  EXPECT_EQ(generator->sockets.at(1)->pending_receives, 1);

  run(server->close());
  EXPECT_TRUE(listener->closed);
  for (const auto& socket : generator->sockets) {
    EXPECT_TRUE(socket->closed);
    // Nothing runs between the close and this check, so close itself must have waited until the
    // pending receives had ended.
    EXPECT_EQ(socket->pending_receives, 0);
  }
  // A second close returns at once; after it nothing of the server holds a socket.
  run(server->close());
  server.reset();
  run(settle());
  for (const auto& socket : generator->sockets) EXPECT_EQ(socket.use_count(), 1);
  // Only the fixture's own pointer is left; the one that went into the configuration is gone with
  // the server.
  EXPECT_EQ(listener.use_count(), 1);
}

TEST_F(TurnServerTest, DestroyingAnOpenServerClosesIt) {
  ASSERT_EQ(allocate(credentials()).error, 0);
  // A destructor cannot await anything, so the tasks end only when settle runs the context
  // afterwards.
  server.reset();
  run(settle());
  EXPECT_TRUE(listener->closed);
  EXPECT_TRUE(generator->sockets.at(0)->closed);
  EXPECT_EQ(generator->sockets.at(0).use_count(), 1);
}

TEST(TurnServerCreate, RefusesIncompleteConfigurations) {
  asio::io_context context;
  auto socket = std::make_shared<FakePacketSocket>(context.get_executor(), endpoint("127.0.0.1", 3478));
  auto generator = std::make_shared<testing::FakeRelayAddressGenerator>();
  auto auth = std::make_shared<testing::FakeAuthHandler>();
  // Each case starts from a complete configuration and changes one thing, so the error can only
  // stem from that change. Resetting a pointer clears the copy in the configuration and not the
  // shared object.
  struct Case {
    const char* name;
    std::function<void(TurnServerConfig&)> change;
    std::string_view error;
  };
  const Case cases[] = {
      {"no realm", [](TurnServerConfig& c) { c.realm.clear(); }, kNoRealm},
      {"no listener", [](TurnServerConfig& c) { c.listeners.clear(); }, kNoListener},
      {"no socket", [](TurnServerConfig& c) { c.listeners[0].socket.reset(); }, kListenerIncomplete},
      {"no generator", [](TurnServerConfig& c) { c.listeners[0].relay_address_generator.reset(); }, kListenerIncomplete},
      {"no authentication", [](TurnServerConfig& c) { c.auth_handler.reset(); }, kNoAuthHandler},
      {"maximum below default", [](TurnServerConfig& c) { c.max_allocation_lifetime = 300s; }, kBadLifetimes},
      {"empty port range", [](TurnServerConfig& c) { c.even_port_range = PortRange{49200, 49160}; }, kBadPortRange},
      {"generator refuses", [&](TurnServerConfig&) { generator->validate_error = "relay address unusable"; },
       "relay address unusable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TurnServerConfig config;
    config.realm = kRealm;
    config.listeners.push_back({socket, generator});
    config.auth_handler = auth;
    c.change(config);
    const auto server = TurnServer::create(context.get_executor(), std::move(config));
    ASSERT_FALSE(server.has_value());
    EXPECT_EQ(server.error(), c.error);
  }
  // Only the last case is complete enough to reach validate. The others are refused before the
  // generator is asked.
  EXPECT_EQ(generator->validations, 1);
}

}  // namespace
}  // namespace palvony::turn
