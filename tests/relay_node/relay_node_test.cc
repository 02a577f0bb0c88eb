// The relay node's commands and heartbeat task against a fake HTTPS client and a fake clock. Tests
// that start a TURN server run in a network namespace of their own.
#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include "fakes/fake_clock.hpp"
#include "fakes/fake_http.hpp"
#include "node_harness.hpp"
#include "private_network.hpp"
#include "relay/messages.hpp"

namespace palvony::relay {
namespace {

using namespace std::chrono_literals;
using testing::Json;
using testing::LeaseShape;

constexpr std::string_view kBaseUrl = "https://palvony.app";
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::string_view kStoppedStatus = R"({"allocations":0,"bytes":0,"state":"stopped"})";

// RFC 7517 appendix A.1: a well-formed RSA key, which never verifies an EdDSA token.
constexpr std::string_view kRsaJwk =
    R"({"kty":"RSA","n":"0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6tSoc_BJECPebWKRXjBZCiFV4n3oknjhMstn64tZ_2W-5JsGY4Hc5n9yBXArwl93lqt7_RN5w6Cf0h4QyQ5v-65YGjQR0_FDW2QvzqY368QQMicAtaSqzs8KJZgnYb9c7d0zgdAZHzu6qMQvRL5hajrn1n91CbOpbISD08qNLyrdkt-bFTWhAI4vMQFh6WeZu0fM4lFd2NcRwr3XPksINHaQ-G_xBniIqbw0Ls1jF44-csFCur-kEgU8awapJzKnqDKgw","e":"AQAB"})";

platform::HttpResponse json_answer(const Json& body, long status = 200) { return {status, body.dump()}; }

// Whether nothing listens on UDP `port` of 0.0.0.0 in this namespace.
bool udp_port_free(std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::udp::socket socket(io);
  boost::system::error_code error;
  socket.open(boost::asio::ip::udp::v4(), error);
  if (!error) socket.bind({boost::asio::ip::address_v4::any(), port}, error);
  return !error;
}

// Public members: the case tables arrange the fixture from outside.
class RelayNodeTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Before any thread starts, so that the workers share the namespace.
    isolated = testing::enter_private_network();
    harness = std::make_unique<testing::NodeHarness>(
        testing::Gate::fake, "https://palvony.app/app",
        RelayServices{
            .make_http_client =
                [this](platform::HttpClientOptions options)
                -> core::Expected<std::unique_ptr<platform::HttpClient>, std::string> {
              std::lock_guard lock(mutex);
              built.push_back(options);
              if (factory_fails) return core::unexpected(std::string("no TLS backend"));
              return http.forwarding_client();
            },
            .trusted_certificate = std::filesystem::path("/tmp/extra-ca.pem"),
            .clock = std::shared_ptr<const core::Clock>(std::shared_ptr<void>(), &clock),
            .heartbeat_period = 20ms,
        });
    instance_id = harness->node.instance_id().value();
    http.fallback = lease_answer(lease());
  }
  void TearDown() override {
    if (harness) harness->shutdown();
    http.finish();
  }

  // A start whose key exchange is answered while every later request (the heartbeats) is held.
  void start_with_heartbeats_held() {
  http.push(key_answer());
  http.hold();
  auto started = harness->start_async(testing::start_arguments(token()));
  ASSERT_TRUE(http.wait_for_requests(1));
  ASSERT_TRUE(http.release_one());
  ASSERT_EQ(started.wait_for(5s), std::future_status::ready);
  }

  std::string token(Json payload) const { return testing::sign(signer, payload); }
  std::string token() const { return token(testing::relay_payload(kBaseUrl, kNow)); }
  Json lease(std::vector<std::string> peers = {}) const {
    return testing::lease_payload(kBaseUrl, kNow, LeaseShape{.instance_id = instance_id, .peers = std::move(peers)});
  }
  platform::HttpResponse lease_answer(const Json& payload) const {
    return json_answer(Json{{"lease", testing::sign(signer, payload)}});
  }
  platform::HttpResponse key_answer(std::string_view issuer = kBaseUrl) const {
    return json_answer(Json{{"issuer", issuer}, {"key", Json::parse(signer.public_jwk().dump())}});
  }

  // Starts the node and lets its first heartbeat answer with `first`.
  std::string start(platform::HttpResult first, Json arguments) {
    http.push(key_answer());
    http.push(std::move(first));
    return harness->start(std::move(arguments));
  }
  std::string start(platform::HttpResult first) { return start(std::move(first), testing::start_arguments(token())); }

  // A node that heartbeats once, accepts a lease without peers and sleeps for an hour.
  void start_waiting() {
    const auto period = harness->services->heartbeat_period;
    harness->services->heartbeat_period = 1h;
    ASSERT_EQ(start(lease_answer(lease())), "null");
    harness->services->heartbeat_period = period;
    ASSERT_EQ(harness->wait_for_state("waiting"), "waiting");
  }

  std::size_t key_requests() const {
    std::size_t count = 0;
    for (const auto& request : http.requests()) count += request.url.ends_with("/api/relay/public-key") ? 1 : 0;
    return count;
  }

  testing::TestSigner signer;
  testing::FakeClock clock{std::chrono::seconds(kNow)};
  testing::FakeHttp http;
  std::mutex mutex;
  std::vector<platform::HttpClientOptions> built;  // guarded by mutex
  bool factory_fails = false;
  bool isolated = false;
  std::unique_ptr<testing::NodeHarness> harness;
  std::string instance_id;
};

TEST_F(RelayNodeTest, StatusBeforeAnyStartIsStopped) {
  EXPECT_EQ(harness->status(), kStoppedStatus);
  EXPECT_EQ(http.request_count(), 0u);
}

TEST_F(RelayNodeTest, TheInstanceIdentifierIsOneLowerCaseUuidForTheProcess) {
  EXPECT_EQ(instance_id.size(), 36u);
  EXPECT_EQ(instance_id.find_first_not_of("0123456789abcdef-"), std::string::npos);
  EXPECT_EQ(instance_id[14], '4');
  EXPECT_EQ(harness->node.instance_id(), instance_id);
}

TEST_F(RelayNodeTest, IllTypedArgumentsAreRefusedBeforeTheGate) {
  Json arguments = testing::start_arguments(token());
  arguments["maxMbps"] = "10";
  const auto reply = harness->start_reply(arguments);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(std::holds_alternative<core::BridgeError>(reply.error()));
  EXPECT_TRUE(harness->gate().checked().empty());
  EXPECT_EQ(http.request_count(), 0u);
}

TEST_F(RelayNodeTest, AnAddressWithANulIsAnArgumentErrorNotTheAddressBeforeIt) {
  // inet_pton would read "8.8.8.8" and stop at the NUL.
  Json arguments = testing::start_arguments(token());
  arguments["externalIp"] = std::string("8.8.8.8\0.1", 10);
  const auto reply = harness->start_reply(arguments);
  ASSERT_FALSE(reply);
  ASSERT_TRUE(std::holds_alternative<core::BridgeError>(reply.error()));
  EXPECT_EQ(core::rejection_text(reply.error()),
            "invalid args `externalIp` for command `desktop_relay_start`: contains a NUL character");
  EXPECT_TRUE(harness->gate().checked().empty());
  EXPECT_EQ(http.request_count(), 0u);
}

TEST_F(RelayNodeTest, TheGateRefusesAnotherOriginBeforeAnythingElse) {
  harness->shell().set_address(harness->window, "https://evil.example/app");
  EXPECT_EQ(harness->start(testing::start_arguments(token())), testing::FakeGate::kRefused);
  EXPECT_EQ(harness->stop(), testing::FakeGate::kRefused);
  EXPECT_EQ(harness->status(), testing::FakeGate::kRefused);
  EXPECT_EQ(http.request_count(), 0u);
}

struct ArgumentCase {
  const char* external_ip;
  std::uint32_t max_mbps;
  std::uint16_t port;
  std::string_view answer;
};

constexpr ArgumentCase kRefusedArguments[] = {
    {"abc", 10, 40000, messages::kPublicIpv4Required},
    {"8.8.8", 10, 40000, messages::kPublicIpv4Required},
    {"", 10, 40000, messages::kPublicIpv4Required},
    {"192.168.1.10", 10, 40000, messages::kStartRequirements},
    {"192.2.3.4", 10, 40000, messages::kStartRequirements},
    {"2001:db8::1", 10, 40000, messages::kStartRequirements},
    {"8.8.8.8", 0, 40000, messages::kStartRequirements},
    {"8.8.8.8", 11, 40000, messages::kStartRequirements},
    {"8.8.8.8", 10, 1023, messages::kStartRequirements},
};

constexpr ArgumentCase kAcceptedArguments[] = {
    {"8.8.8.8", 10, 40000, "null"},
    {"8.8.8.8", 1, 40000, "null"},
    {"8.8.8.8", 10, 1024, "null"},
};

TEST_F(RelayNodeTest, ArgumentChecksLeaveARunningNodeUntouched) {
  start_waiting();
  const auto generation = harness->node.generation->current();
  for (const auto& entry : kRefusedArguments) {
    SCOPED_TRACE(::testing::Message() << entry.external_ip << " " << entry.max_mbps << " " << entry.port);
    EXPECT_EQ(harness->start(testing::start_arguments(token(), entry.external_ip, entry.max_mbps, entry.port)),
              entry.answer);
    EXPECT_EQ(harness->node.status().state, "waiting");
    EXPECT_EQ(harness->node.generation->current(), generation);
    EXPECT_EQ(key_requests(), 1u);
    EXPECT_FALSE(harness->task_ended());
  }
  for (const auto& entry : kAcceptedArguments) {
    SCOPED_TRACE(::testing::Message() << entry.external_ip << " " << entry.max_mbps << " " << entry.port);
    http.push(key_answer());
    EXPECT_EQ(harness->start(testing::start_arguments(token(), entry.external_ip, entry.max_mbps, entry.port)),
              entry.answer);
  }
}

struct StartFailure {
  const char* name;
  void (*arrange)(RelayNodeTest&, Json& arguments);
  std::string_view message;
};

const StartFailure kStartFailures[] = {
    {"client cannot be built", [](RelayNodeTest& test, Json&) { test.factory_fails = true; },
     messages::kHttpsUnavailable},
    {"transport failure", [](RelayNodeTest& test, Json&) { test.http.push(core::unexpected(std::string("reset"))); },
     messages::kBackendUnreachable},
    {"time-out",
     [](RelayNodeTest& test, Json&) { test.http.push(core::unexpected(std::string(platform::kHttpTimedOut))); },
     messages::kBackendUnreachable},
    {"status 400", [](RelayNodeTest& test, Json&) { test.http.push(platform::HttpResponse{400, "{}"}); },
     messages::kRelayNotConfigured},
    {"status 404", [](RelayNodeTest& test, Json&) { test.http.push(platform::HttpResponse{404, ""}); },
     messages::kRelayNotConfigured},
    {"status 599", [](RelayNodeTest& test, Json&) { test.http.push(platform::HttpResponse{599, "{}"}); },
     messages::kRelayNotConfigured},
    {"body not JSON", [](RelayNodeTest& test, Json&) { test.http.push(platform::HttpResponse{200, "<html>"}); },
     messages::kInvalidKeyAnswer},
    {"empty body", [](RelayNodeTest& test, Json&) { test.http.push(platform::HttpResponse{200, ""}); },
     messages::kInvalidKeyAnswer},
    {"issuer missing",
     [](RelayNodeTest& test, Json&) { test.http.push(json_answer(Json{{"key", Json::parse(test.signer.public_jwk().dump())}})); },
     messages::kWrongIssuer},
    {"issuer not a text",
     [](RelayNodeTest& test, Json&) { test.http.push(json_answer(Json{{"issuer", 5}, {"key", nullptr}})); },
     messages::kWrongIssuer},
    {"issuer with a trailing slash", [](RelayNodeTest& test, Json&) { test.http.push(test.key_answer("https://palvony.app/")); },
     messages::kWrongIssuer},
    {"issuer of the www variant", [](RelayNodeTest& test, Json&) { test.http.push(test.key_answer("https://www.palvony.app")); },
     messages::kWrongIssuer},
    {"issuer given twice",
     [](RelayNodeTest& test, Json&) {
       test.http.push(platform::HttpResponse{
           200, R"({"issuer":"https://evil.example","issuer":"https://palvony.app","key":)" +
                    test.signer.public_jwk().dump() + "}"});
     },
     messages::kWrongIssuer},
    {"answer is an array", [](RelayNodeTest& test, Json&) { test.http.push(platform::HttpResponse{200, "[]"}); },
     messages::kWrongIssuer},
    {"key missing",
     [](RelayNodeTest& test, Json&) { test.http.push(json_answer(Json{{"issuer", kBaseUrl}})); },
     messages::kInvalidPublicKey},
    {"key without x",
     [](RelayNodeTest& test, Json&) {
       test.http.push(json_answer(Json{{"issuer", kBaseUrl}, {"key", Json{{"kty", "OKP"}, {"crv", "Ed25519"}}}}));
     },
     messages::kInvalidPublicKey},
    {"RSA key",
     [](RelayNodeTest& test, Json&) {
       test.http.push(json_answer(Json{{"issuer", kBaseUrl}, {"key", Json::parse(kRsaJwk)}}));
     },
     messages::kInvalidSignatureOrExpiry},
    {"token expired",
     [](RelayNodeTest& test, Json& arguments) {
       test.http.push(test.key_answer());
       auto payload = testing::relay_payload(kBaseUrl, kNow);
       payload["exp"] = kNow - 1;
       arguments["token"] = test.token(payload);
     },
     messages::kInvalidSignatureOrExpiry},
    {"token for leases",
     [](RelayNodeTest& test, Json& arguments) {
       test.http.push(test.key_answer());
       auto payload = testing::relay_payload(kBaseUrl, kNow);
       payload["aud"] = kLeaseTokenAudience;
       arguments["token"] = test.token(payload);
     },
     messages::kInvalidSignatureOrExpiry},
    {"token of another issuer",
     [](RelayNodeTest& test, Json& arguments) {
       test.http.push(test.key_answer());
       arguments["token"] = test.token(testing::relay_payload("https://www.palvony.app", kNow));
     },
     messages::kInvalidSignatureOrExpiry},
    {"token signed by another key",
     [](RelayNodeTest& test, Json& arguments) {
       test.http.push(test.key_answer());
       testing::TestSigner other;
       arguments["token"] = testing::sign(other, testing::relay_payload(kBaseUrl, kNow));
     },
     messages::kInvalidSignatureOrExpiry},
    {"token with a second scope",
     [](RelayNodeTest& test, Json& arguments) {
       test.http.push(test.key_answer());
       auto payload = testing::relay_payload(kBaseUrl, kNow);
       payload["scopes"] = Json::array({"relay:turn", "admin"});
       arguments["token"] = test.token(payload);
     },
     messages::kInvalidRights},
    {"token too long",
     [](RelayNodeTest& test, Json& arguments) {
       test.http.push(test.key_answer());
       arguments["token"] = std::string(kMaxTokenBytes + 1, 'a');
     },
     messages::kTokenTooLong},
};

TEST_F(RelayNodeTest, EachStartFailureAfterTheStopLeavesTheNodeStopped) {
  for (const auto& failure : kStartFailures) {
    SCOPED_TRACE(failure.name);
    factory_fails = false;
    http.fallback = lease_answer(lease());
    start_waiting();
    const auto generation = harness->node.generation->current();
    Json arguments = testing::start_arguments(token());
    failure.arrange(*this, arguments);
    EXPECT_EQ(harness->start(arguments), failure.message);
    EXPECT_EQ(harness->status(), kStoppedStatus);
    EXPECT_EQ(harness->node.generation->current(), generation + 1);
    EXPECT_TRUE(harness->task_ended());
    EXPECT_FALSE(harness->holds_server());
  }
}

TEST_F(RelayNodeTest, AnyStatusOutsideFourAndFiveHundredsGoesOn) {
  http.push(platform::HttpResponse{302, key_answer().body});
  http.push(lease_answer(lease()));
  EXPECT_EQ(harness->start(testing::start_arguments(token())), "null");
  EXPECT_EQ(harness->wait_for_state("waiting"), "waiting");
}

TEST_F(RelayNodeTest, StartFetchesTheKeyWithoutCredentialsAndHeartbeatsWithTheToken) {
  const std::string relay_token = token();
  ASSERT_EQ(start(lease_answer(lease()), testing::start_arguments(relay_token)), "null");
  ASSERT_TRUE(http.wait_for_requests(2));
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(built[0].timeout, 5000ms);
    EXPECT_FALSE(built[0].user_agent.has_value());
    EXPECT_EQ(built[0].extra_trusted_certificates, std::filesystem::path("/tmp/extra-ca.pem"));
  }
  const auto requests = http.requests();
  EXPECT_EQ(requests[0].method, platform::HttpMethod::Get);
  EXPECT_EQ(requests[0].url, "https://palvony.app/api/relay/public-key");
  EXPECT_FALSE(requests[0].bearer.has_value());
  EXPECT_FALSE(requests[0].json_body.has_value());

  EXPECT_EQ(requests[1].method, platform::HttpMethod::Post);
  EXPECT_EQ(requests[1].url, "https://palvony.app/api/relay/heartbeat");
  EXPECT_TRUE(requests[1].bearer == relay_token);
  EXPECT_EQ(requests[1].json_body, R"({"externalIp":"8.8.8.8","instanceId":")" + instance_id +
                                       R"(","maxBps":10000000,"port":40000})");
  // The base URL is the origin the gate admitted; the window's address is not read a second time.
  EXPECT_EQ(harness->shell().address_reads(), 0u);
}

TEST_F(RelayNodeTest, HeartbeatsRepeatNoSoonerThanThePeriod) {
  harness->services->heartbeat_period = 50ms;
  ASSERT_EQ(start(lease_answer(lease())), "null");
  ASSERT_TRUE(http.wait_for_requests(6));
  const auto arrivals = http.arrivals();
  const auto requests = http.requests();
  for (std::size_t i = 2; i < 6; ++i) {
    EXPECT_GE(arrivals[i] - arrivals[i - 1], 50ms);
    EXPECT_EQ(requests[i].json_body, requests[1].json_body);
  }
  EXPECT_EQ(harness->node.status().state, "waiting");
}

TEST_F(RelayNodeTest, StatusAnswersAtOnceWhileAStartOrAHeartbeatWaits) {
  http.hold();
  auto started = harness->start_async(testing::start_arguments(token()));
  ASSERT_TRUE(http.wait_for_requests(1));
  EXPECT_EQ(harness->status(1s), kStoppedStatus);

  http.push(key_answer());
  ASSERT_TRUE(http.release_one());
  ASSERT_EQ(started.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(testing::reply_text(started.get()), "null");
  ASSERT_TRUE(http.wait_for_requests(2));
  EXPECT_EQ(harness->status(1s), R"({"allocations":0,"bytes":0,"state":"connecting"})");
}

TEST_F(RelayNodeTest, AStopDuringAHeartbeatAbandonsItAndItsLateAnswerChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(start_with_heartbeats_held());
  ASSERT_TRUE(http.wait_for_requests(2));

  EXPECT_EQ(harness->stop(2s), "null");
  EXPECT_EQ(http.cancelled(), 1u);
  EXPECT_EQ(harness->node.status().state, "stopped");
  EXPECT_TRUE(harness->task_ended());

  // Had it been read, this lease would have started a server.
  http.push(lease_answer(lease({"1.1.1.1"})));
  EXPECT_FALSE(http.release_one());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(harness->status(), kStoppedStatus);
  EXPECT_FALSE(harness->holds_server());
  EXPECT_EQ(http.request_count(), 2u);
}

TEST_F(RelayNodeTest, AStopDuringTheSleepEndsItAtOnce) {
  start_waiting();
  EXPECT_EQ(harness->stop(2s), "null");
  EXPECT_EQ(harness->status(), kStoppedStatus);
  EXPECT_TRUE(harness->task_ended());
  EXPECT_EQ(http.request_count(), 2u);
}

struct HeartbeatCase {
  const char* name;
  platform::HttpResult (*answer)(const RelayNodeTest&);
  std::string_view state;
};

const HeartbeatCase kHeartbeatCases[] = {
    {"transport failure", [](const RelayNodeTest&) -> platform::HttpResult { return core::unexpected(std::string("reset")); },
     messages::kHeartbeatUnavailable},
    {"time-out",
     [](const RelayNodeTest&) -> platform::HttpResult { return core::unexpected(std::string(platform::kHttpTimedOut)); },
     messages::kHeartbeatUnavailable},
    {"status 401", [](const RelayNodeTest&) -> platform::HttpResult { return platform::HttpResponse{401, "{}"}; },
     messages::kAuthorizationRefused},
    {"status 400", [](const RelayNodeTest&) -> platform::HttpResult { return platform::HttpResponse{400, ""}; },
     messages::kAuthorizationRefused},
    {"status 599 with a lease",
     [](const RelayNodeTest& test) -> platform::HttpResult {
       return platform::HttpResponse{599, test.lease_answer(test.lease()).body};
     },
     messages::kAuthorizationRefused},
    {"body not JSON", [](const RelayNodeTest&) -> platform::HttpResult { return platform::HttpResponse{200, "lease"}; },
     messages::kHeartbeatInvalid},
    {"no lease", [](const RelayNodeTest&) -> platform::HttpResult { return platform::HttpResponse{200, "{}"}; },
     messages::kLeaseMissing},
    {"lease not a text",
     [](const RelayNodeTest&) -> platform::HttpResult { return platform::HttpResponse{200, R"({"lease":5})"}; },
     messages::kLeaseMissing},
    {"answer is an array", [](const RelayNodeTest&) -> platform::HttpResult { return platform::HttpResponse{200, "[]"}; },
     messages::kLeaseMissing},
    {"lease not a token",
     [](const RelayNodeTest&) -> platform::HttpResult { return platform::HttpResponse{200, R"({"lease":"a.b.c"})"}; },
     messages::kInvalidSignatureOrExpiry},
    {"relay token as lease",
     [](const RelayNodeTest& test) -> platform::HttpResult {
       return json_answer(Json{{"lease", test.token()}});
     },
     messages::kInvalidSignatureOrExpiry},
    {"lease of another issuer",
     [](const RelayNodeTest& test) -> platform::HttpResult {
       auto lease = test.lease();
       lease["iss"] = "https://www.palvony.app";
       return test.lease_answer(lease);
     },
     messages::kInvalidSignatureOrExpiry},
    {"lease without typ",
     [](const RelayNodeTest& test) -> platform::HttpResult {
       return json_answer(Json{{"lease", test.signer.sign(R"({"alg":"EdDSA"})", test.lease().dump())}});
     },
     messages::kInvalidRights},
    {"lease too long",
     [](const RelayNodeTest&) -> platform::HttpResult {
       return json_answer(Json{{"lease", std::string(kMaxTokenBytes + 1, 'a')}});
     },
     messages::kTokenTooLong},
    {"status 302 with a lease",
     [](const RelayNodeTest& test) -> platform::HttpResult {
       return platform::HttpResponse{302, test.lease_answer(test.lease()).body};
     },
     messages::kStateWaiting},
};

TEST_F(RelayNodeTest, HeartbeatAnswersThatEndTheTask) {
  for (const auto& entry : kHeartbeatCases) {
    SCOPED_TRACE(entry.name);
    harness->services->heartbeat_period = 1h;
    ASSERT_EQ(start(entry.answer(*this)), "null");
    EXPECT_EQ(harness->wait_for_state(entry.state), entry.state);
    if (entry.state != messages::kStateWaiting) {
      EXPECT_TRUE(harness->wait_for_task_end());
      EXPECT_FALSE(harness->holds_server());
      EXPECT_EQ(harness->node.status().bytes, 0u);
    }
  }
}

struct LeaseCase {
  const char* name;
  void (*edit)(Json& lease, Json& relay_token);
  std::string_view state;
};

const LeaseCase kLeaseCases[] = {
    {"13 peers",
     [](Json& lease, Json&) {
       lease["peers"] = Json::array();
       for (int i = 1; i <= 13; ++i) lease["peers"].push_back("8.8.4." + std::to_string(i));
     },
     messages::kLeaseNotAllowed},
    {"the node's own address", [](Json& lease, Json&) { lease["peers"] = Json::array({"1.1.1.1", "8.8.8.8"}); },
     messages::kLeaseNotAllowed},
    {"a private peer", [](Json& lease, Json&) { lease["peers"] = Json::array({"1.1.1.1", "10.0.0.7"}); },
     messages::kLeaseNotAllowed},
    {"an IPv6 peer", [](Json& lease, Json&) { lease["peers"] = Json::array({"2606:4700::1111"}); },
     messages::kLeaseNotAllowed},
    {"a 63-character secret", [](Json& lease, Json&) { lease["turnSecret"] = std::string(63, 'a'); },
     messages::kLeaseNotAllowed},
    {"a 65-character secret", [](Json& lease, Json&) { lease["turnSecret"] = std::string(65, 'a'); },
     messages::kLeaseNotAllowed},
    {"a secret with g", [](Json& lease, Json&) { lease["turnSecret"] = std::string(63, 'a') + "g"; },
     messages::kLeaseNotAllowed},
    {"no secret", [](Json& lease, Json&) { lease.erase("turnSecret"); }, messages::kLeaseNotAllowed},
    {"exp 41 s ahead", [](Json& lease, Json&) { lease["exp"] = kNow + 41; }, messages::kLeaseNotAllowed},
    {"exp after the relay token's",
     [](Json& lease, Json& relay_token) {
       relay_token["exp"] = kNow + 20;
       lease["exp"] = kNow + 21;
     },
     messages::kLeaseNotAllowed},
    {"externalIp in another form", [](Json& lease, Json&) { lease["externalIp"] = "::ffff:8.8.8.8"; },
     messages::kLeaseNotAllowed},
    {"another user",
     [](Json& lease, Json&) {
       lease["userId"] = "member-8";
       lease["sub"] = "member-8";
     },
     messages::kLeaseNotAllowed},
    {"another node", [](Json& lease, Json&) { lease["nodeId"] = "1b4e28ba-2fa1-41d2-883f-0016d3cca427"; },
     messages::kLeaseNotAllowed},
    {"another instance", [](Json& lease, Json&) { lease["instanceId"] = "1b4e28ba-2fa1-41d2-883f-0016d3cca427"; },
     messages::kLeaseNotAllowed},
    {"no instance", [](Json& lease, Json&) { lease.erase("instanceId"); }, messages::kLeaseNotAllowed},
    {"another port", [](Json& lease, Json&) { lease["port"] = 40001; }, messages::kLeaseNotAllowed},
    {"another bandwidth", [](Json& lease, Json&) { lease["maxBps"] = 9'000'000; }, messages::kLeaseNotAllowed},
    // The edges that pass.
    {"exp 40 s ahead", [](Json& lease, Json&) { lease["exp"] = kNow + 40; }, messages::kStateWaiting},
    {"exp at the relay token's",
     [](Json& lease, Json& relay_token) {
       relay_token["exp"] = kNow + 20;
       lease["exp"] = kNow + 20;
     },
     messages::kStateWaiting},
    {"an upper-case secret", [](Json& lease, Json&) { lease["turnSecret"] = std::string(64, 'F'); },
     messages::kStateWaiting},
};

TEST_F(RelayNodeTest, EachLeaseRefusalEndsTheTask) {
  for (const auto& entry : kLeaseCases) {
    SCOPED_TRACE(entry.name);
    harness->services->heartbeat_period = 1h;
    Json relay_token = testing::relay_payload(kBaseUrl, kNow);
    Json lease_token = lease();
    entry.edit(lease_token, relay_token);
    ASSERT_EQ(start(lease_answer(lease_token), testing::start_arguments(token(relay_token))), "null");
    EXPECT_EQ(harness->wait_for_state(entry.state), entry.state);
    if (entry.state == messages::kLeaseNotAllowed) {
      EXPECT_TRUE(harness->wait_for_task_end());
      EXPECT_FALSE(harness->holds_server());
    }
  }
}

TEST_F(RelayNodeTest, TheTokenExpiresOnTheFirstPassAtItsExp) {
  // An exp equal to the current second still passes the start.
  auto relay_token = testing::relay_payload(kBaseUrl, kNow);
  relay_token["exp"] = kNow;
  http.push(key_answer());
  ASSERT_EQ(harness->start(testing::start_arguments(token(relay_token))), "null");
  EXPECT_EQ(harness->wait_for_state(messages::kTokenExpired), messages::kTokenExpired);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(http.request_count(), 1u);  // the key only: no heartbeat went out

  relay_token["exp"] = kNow + 1;
  auto lease_token = lease();
  lease_token["exp"] = kNow + 1;
  http.fallback = lease_answer(lease_token);
  ASSERT_EQ(start(lease_answer(lease_token), testing::start_arguments(token(relay_token))), "null");
  EXPECT_EQ(harness->wait_for_state("waiting"), "waiting");
  clock.advance(1s);
  EXPECT_EQ(harness->wait_for_state(messages::kTokenExpired), messages::kTokenExpired);
}

TEST_F(RelayNodeTest, EqualLeasesKeepTheServerAndReorderedPeersRestartIt) {
  if (!isolated) GTEST_SKIP() << "needs a network namespace of its own";
  const std::vector<std::string> peers{"1.1.1.1", "8.8.4.4"};
  ASSERT_NO_FATAL_FAILURE(start_with_heartbeats_held());

  // First lease: the server starts.
  ASSERT_TRUE(http.wait_for_requests(2));
  http.push(lease_answer(lease(peers)));
  ASSERT_TRUE(http.release_one());
  ASSERT_EQ(harness->wait_for_state("running"), "running");
  const auto first = harness->node.policy_slot->get();
  ASSERT_TRUE(first);
  EXPECT_FALSE(udp_port_free(40000));
  clock.advance(1s);  // fills the bucket
  ASSERT_TRUE(first->spend(100));

  // The same peers and secret again: same server, same counters.
  ASSERT_TRUE(http.wait_for_requests(3));
  auto renewed = lease(peers);
  renewed["jti"] = "3c2b1a09-8f7e-4d6c-9b5a-4f3e2d1c0b9a";
  renewed["exp"] = kNow + 1 + 35;
  http.push(lease_answer(renewed));
  ASSERT_TRUE(http.release_one());
  ASSERT_TRUE(http.wait_for_requests(4));  // the pass has ended
  EXPECT_EQ(harness->node.policy_slot->get(), first);
  EXPECT_EQ(harness->status(), R"({"allocations":0,"bytes":100,"state":"running"})");

  // The same peers in another order: a new server and new counters.
  http.push(lease_answer(lease({"8.8.4.4", "1.1.1.1"})));
  ASSERT_TRUE(http.release_one());
  ASSERT_TRUE(http.wait_for_requests(5));
  const auto second = harness->node.policy_slot->get();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_FALSE(first->admits(boost::asio::ip::make_address("1.1.1.1")));
  EXPECT_TRUE(second->admits(boost::asio::ip::make_address("1.1.1.1")));
  EXPECT_EQ(harness->status(), R"({"allocations":0,"bytes":0,"state":"running"})");

  // A lease without peers closes the server.
  http.push(lease_answer(lease()));
  ASSERT_TRUE(http.release_one());
  ASSERT_TRUE(http.wait_for_requests(6));
  EXPECT_EQ(harness->node.status().state, "waiting");
  EXPECT_FALSE(second->admits(boost::asio::ip::make_address("1.1.1.1")));
  EXPECT_TRUE(udp_port_free(40000));

  http.push(lease_answer(lease(peers)));
  ASSERT_TRUE(http.release_one());
  ASSERT_EQ(harness->wait_for_state("running"), "running");
  EXPECT_EQ(harness->stop(2s), "null");
  EXPECT_TRUE(udp_port_free(40000));
  EXPECT_EQ(harness->status(), kStoppedStatus);
}

TEST_F(RelayNodeTest, TheProcessMayEndWithTheNodeRunning) {
  if (!isolated) GTEST_SKIP() << "needs a network namespace of its own";
  ASSERT_EQ(start(lease_answer(lease({"1.1.1.1"}))), "null");
  ASSERT_EQ(harness->wait_for_state("running"), "running");
  // As at exit: the workers stop with the task and the server still running, then all is destroyed.
  harness->abandon();
  http.finish();
  harness.reset();
  EXPECT_TRUE(udp_port_free(40000));
}

TEST_F(RelayNodeTest, APortInUseEndsTheTask) {
  if (!isolated) GTEST_SKIP() << "needs a network namespace of its own";
  boost::asio::io_context io;
  boost::asio::ip::udp::socket taken(io, {boost::asio::ip::address_v4::loopback(), 40000});
  ASSERT_EQ(start(lease_answer(lease({"1.1.1.1"}))), "null");
  EXPECT_EQ(harness->wait_for_state(messages::kTurnPortUnavailable), messages::kTurnPortUnavailable);
  EXPECT_TRUE(harness->wait_for_task_end());
  EXPECT_EQ(harness->node.policy_slot->get(), nullptr);
}

// Each request of a start fails in turn: the key exchange (the first) fails the start itself;
// any heartbeat ends the task with its sentence, closes the server and sends nothing more.
TEST_F(RelayNodeTest, AnyOneFailedRequestEndsTheNodeCleanly) {
  if (!isolated) GTEST_SKIP() << "needs a network namespace of its own";
  harness->shutdown();
  constexpr std::string_view kFailedAtHeartbeat = R"({"allocations":0,"bytes":0,"state":"Heartbeat indisponible"})";
  for (std::size_t n = 1; n <= 5; ++n) {
    SCOPED_TRACE(::testing::Message() << "request " << n << " fails");
    testing::FakeHttp failing;
    failing.fail_request(n);
    testing::NodeHarness node(testing::Gate::fake, "https://palvony.app/app",
                              RelayServices{
                                  .make_http_client =
                                      [&failing](platform::HttpClientOptions)
                                      -> core::Expected<std::unique_ptr<platform::HttpClient>, std::string> {
                                    return failing.forwarding_client();
                                  },
                                  .clock = std::shared_ptr<const core::Clock>(std::shared_ptr<void>(), &clock),
                                  .heartbeat_period = 20ms,
                              });
    failing.push(key_answer());
    failing.fallback = lease_answer(testing::lease_payload(
        kBaseUrl, kNow,
        LeaseShape{.instance_id = node.node.instance_id().value(), .peers = {"1.1.1.1"}}));

    const std::string answer = node.start(testing::start_arguments(token()));
    if (n == 1) {
      EXPECT_EQ(answer, messages::kBackendUnreachable);
      EXPECT_EQ(node.status(), kStoppedStatus);
    } else {
      EXPECT_EQ(answer, "null");
      EXPECT_EQ(node.wait_for_state(messages::kHeartbeatUnavailable), messages::kHeartbeatUnavailable);
      EXPECT_TRUE(node.wait_for_task_end());
      EXPECT_EQ(node.status(), kFailedAtHeartbeat);
    }
    EXPECT_FALSE(node.holds_server());
    EXPECT_TRUE(udp_port_free(40000));
    // Nothing is sent after the failure.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(failing.request_count(), n);
    node.shutdown();
    failing.finish();
  }
}

}  // namespace
}  // namespace palvony::relay
