#include "presence/commands.hpp"
#include "presence/presence_bridge.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_http.hpp"
#include "presence/presence_harness.hpp"

namespace palvony::presence {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttp;
using testing::PresenceHarness;
using testing::test_token;

// Hands out clients that share one FakeHttp, so a test can read what every bridge sent after
// the bridges have ended.
struct FakeHttpFactory {
  struct Client final : platform::HttpClient {
    explicit Client(std::shared_ptr<FakeHttp> shared) : fake(std::move(shared)) {}
    void start(platform::HttpRequest request, asio::any_completion_handler<void(platform::HttpResult)> handler) override {
      fake->async_send(std::move(request), std::move(handler));
    }
    std::shared_ptr<FakeHttp> fake;
  };

  std::shared_ptr<FakeHttp> fake = std::make_shared<FakeHttp>();
  std::shared_ptr<std::vector<platform::HttpClientOptions>> made =
      std::make_shared<std::vector<platform::HttpClientOptions>>();
  bool fail = false;

  HttpClientFactory factory() {
    return [fake = fake, made = made, fail = fail](platform::HttpClientOptions options)
               -> core::Expected<std::unique_ptr<platform::HttpClient>, std::string> {
      made->push_back(options);
      if (fail) return core::unexpected(std::string("no client"));
      return std::unique_ptr<platform::HttpClient>(std::make_unique<Client>(fake));
    };
  }
};

std::string message_of(const core::CommandReply& reply) {
  return reply ? "(answered " + reply->dump() + ")" : core::rejection_text(reply.error());
}

class PresenceCommand : public ::testing::Test {
 protected:
  FakeHttpFactory http;
};

TEST_F(PresenceCommand, TokenFormIsCheckedByteByByte) {
  struct Case {
    const char* name;
    std::string token;
    bool accepted;
  };
  const Case cases[] = {
      {"27 bytes", test_token('a', 27), true},
      {"80 bytes", test_token('Z', 80), true},
      {"all allowed bytes", "pvpres_azAZ09-_azAZ09-_azAZ09", true},
      {"26 bytes", test_token('a', 26), false},
      {"81 bytes", test_token('a', 81), false},
      {"dot after the prefix", "pvpres_." + std::string(30, 'a'), false},
      {"space", "pvpres_ " + std::string(30, 'a'), false},
      {"non-ASCII letter", "pvpres_\xC3\xA9" + std::string(30, 'a'), false},
      {"other prefix", "pvprez_" + std::string(30, 'a'), false},
      {"prefix in upper case", "PVPRES_" + std::string(30, 'a'), false},
      {"prefix only", "pvpres_", false},
      {"empty", "", false},
      {"prefix cut short", "pvpre", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PresenceHarness harness(http.factory());
    const auto before = harness.generation.current();
    const auto reply = harness.invoke("desktop_presence", {{"token", c.token}});
    if (c.accepted) {
      ASSERT_TRUE(reply.has_value()) << message_of(reply);
      EXPECT_EQ(reply->dump(), "null");
      EXPECT_EQ(harness.generation.current(), before + 1);
    } else {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(core::rejection_text(reply.error()), "Jeton Presence invalide");
      EXPECT_EQ(harness.generation.current(), before);
    }
  }
}

TEST_F(PresenceCommand, NoTokenOnlyAdvancesTheCounter) {
  for (const nlohmann::json& arguments : {nlohmann::json::object(), nlohmann::json{{"token", nullptr}}}) {
    SCOPED_TRACE(arguments.dump());
    PresenceHarness harness(http.factory());
    const auto reply = harness.invoke("desktop_presence", arguments);
    ASSERT_TRUE(reply.has_value()) << message_of(reply);
    EXPECT_EQ(reply->dump(), "null");
    EXPECT_EQ(harness.generation.current(), 1u);
    EXPECT_EQ(harness.gate_calls, 1);
    EXPECT_TRUE(http.made->empty());
  }
}

TEST_F(PresenceCommand, ArgumentOfTheWrongTypeIsRefusedBeforeTheGate) {
  PresenceHarness harness(http.factory());
  const auto reply = harness.invoke("desktop_presence", {{"token", 42}});
  ASSERT_FALSE(reply.has_value());
  ASSERT_TRUE(std::holds_alternative<core::BridgeError>(reply.error()));
  EXPECT_EQ(core::rejection_text(reply.error()),
            "invalid args `token` for command `desktop_presence`: expected a string or null");
  EXPECT_EQ(harness.gate_calls, 0);
  EXPECT_EQ(harness.generation.current(), 0u);
}

TEST_F(PresenceCommand, GateRefusalChangesNothing) {
  for (const nlohmann::json& arguments : {nlohmann::json::object(), nlohmann::json{{"token", test_token()}}}) {
    SCOPED_TRACE(arguments.contains("token") ? "with a token" : "without a token");
    PresenceHarness harness(http.factory());
    harness.gate_refusal = "Commande refusée";
    const auto reply = harness.invoke("desktop_presence", arguments);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(core::rejection_text(reply.error()), "Commande refusée");
    EXPECT_EQ(harness.generation.current(), 0u);
    EXPECT_TRUE(http.made->empty());
  }
}

TEST_F(PresenceCommand, PresenceOffRefusesButSupersedesTheRunningBridge) {
  PresenceHarness harness(http.factory());
  ASSERT_TRUE(harness.invoke("desktop_presence", {{"token", test_token('a')}}).has_value());
  harness.preferences.replace(preferences::Preferences{.presence = false});
  const auto reply = harness.invoke("desktop_presence", {{"token", test_token('b')}});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(core::rejection_text(reply.error()), "Activez la présence native avant l\u2019appairage.");
  EXPECT_EQ(harness.generation.current(), 2u);
  // The first bridge ends after its clearing report; no second bridge was started.
  ASSERT_TRUE(harness.all_ended(5s));
  EXPECT_EQ(http.made->size(), 1u);
  const auto requests = http.fake->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().method, platform::HttpMethod::Put);
  EXPECT_EQ(requests.back().json_body, std::string(R"({"activity":null,"detected":[]})"));
}

TEST_F(PresenceCommand, UnreadableOrHostlessAddressIsAnInvalidOrigin) {
  for (const std::optional<std::string>& address :
       {std::optional<std::string>{}, std::optional<std::string>{"about:blank"}, std::optional<std::string>{"nonsense"}}) {
    SCOPED_TRACE(address.value_or("(unreadable)"));
    PresenceHarness harness(http.factory());
    harness.shell.set_address(harness.window, address);
    const auto reply = harness.invoke("desktop_presence", {{"token", test_token()}});
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(core::rejection_text(reply.error()), "Origine invalide");
    EXPECT_EQ(harness.generation.current(), 1u);
    EXPECT_TRUE(http.made->empty());
  }
}

TEST_F(PresenceCommand, BridgeTalksToThePairingPagesOrigin) {
  struct Case {
    const char* address;
    const char* endpoint;
  };
  constexpr Case cases[] = {
      {"https://www.palvony.app/channels/7?tab=x#top", "https://www.palvony.app/api/v1/presence/bridge"},
      {"https://palvony.app:443/", "https://palvony.app/api/v1/presence/bridge"},
      {"https://localhost:8443/app", "https://localhost:8443/api/v1/presence/bridge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    FakeHttpFactory local;
    PresenceHarness harness(local.factory(), {.address = c.address, .trusted_certificate = "/tmp/extra.pem"});
    const auto token = test_token('q');
    ASSERT_TRUE(harness.invoke("desktop_presence", {{"token", token}}).has_value());
    // Let it run a cycle, then stop it.
    for (int i = 0; i < 200 && local.fake->requests().size() < 2; ++i) std::this_thread::sleep_for(5ms);
    harness.generation.advance();
    ASSERT_TRUE(harness.all_ended(5s));

    ASSERT_EQ(local.made->size(), 1u);
    const auto& options = local.made->front();
    EXPECT_EQ(options.timeout, 8s);
    EXPECT_EQ(options.user_agent, std::string("PalvonyPresence/1.3.0"));
    EXPECT_EQ(options.extra_trusted_certificates, std::filesystem::path("/tmp/extra.pem"));
    const auto requests = local.fake->requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, platform::HttpMethod::Get);
    EXPECT_FALSE(requests[0].json_body.has_value());
    for (const auto& request : requests) {
      EXPECT_EQ(request.url, c.endpoint);
      EXPECT_TRUE(request.bearer == token);
    }
  }
}

// Each of the first requests fails in turn: a failed fetch skips its cycle's report, a failed
// report is let go, and either way the next cycle comes after the pause.
TEST_F(PresenceCommand, AnyOneFailedRequestCostsAtMostItsCycle) {
  constexpr const char* kSequences[] = {"GGPGPG", "GPGPGP", "GPGGPG", "GPGPGP"};
  for (std::size_t n = 1; n <= std::size(kSequences); ++n) {
    SCOPED_TRACE(::testing::Message() << "request " << n << " fails");
    FakeHttpFactory local;
    local.fake->fail_request(n);
    PresenceHarness harness(local.factory(), {.pause = 10ms});
    ASSERT_TRUE(harness.invoke("desktop_presence", {{"token", test_token()}}).has_value());
    ASSERT_TRUE(local.fake->wait_for_requests(6));
    harness.generation.advance();
    ASSERT_TRUE(harness.all_ended(5s));

    const auto requests = local.fake->requests();
    std::string methods;
    for (std::size_t i = 0; i < 6; ++i) methods += requests[i].method == platform::HttpMethod::Get ? 'G' : 'P';
    EXPECT_EQ(methods, kSequences[n - 1]);
    // The bridge still ends with its clearing report.
    EXPECT_EQ(requests.back().json_body, std::optional<std::string>(presence::kClearingReport));
  }
}

TEST_F(PresenceCommand, TheBridgeTalksToTheOriginTheGateAdmittedNotToWhereTheWindowIsNow) {
  FakeHttpFactory local;
  // The window is already on its way elsewhere (a redirect's target) when the body runs.
  PresenceHarness harness(local.factory(), {.address = "https://palvony.app:8443/elsewhere"});
  harness.gate_origin = "https://www.palvony.app";
  const auto token = test_token('r');
  ASSERT_TRUE(harness.invoke("desktop_presence", {{"token", token}}).has_value());
  for (int i = 0; i < 200 && local.fake->requests().empty(); ++i) std::this_thread::sleep_for(5ms);
  harness.generation.advance();
  ASSERT_TRUE(harness.all_ended(5s));

  const auto requests = local.fake->requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& request : requests) EXPECT_EQ(request.url, "https://www.palvony.app/api/v1/presence/bridge");
  // The harness reads the address once to play the calling document; the command reads nothing.
  EXPECT_EQ(harness.shell.address_reads(), 1u);
}

TEST_F(PresenceCommand, NoClientMeansNoRequest) {
  http.fail = true;
  PresenceHarness harness(http.factory());
  ASSERT_TRUE(harness.invoke("desktop_presence", {{"token", test_token()}}).has_value());
  ASSERT_TRUE(harness.all_ended(5s));
  EXPECT_EQ(http.made->size(), 1u);
  EXPECT_TRUE(http.fake->requests().empty());
}

// The cycle's skips: a failed scan job or an answer that is not JSON sends no report.
TEST_F(PresenceCommand, SkippedCyclesSendNoReport) {
  struct Case {
    const char* name;
    platform::HttpResult answer;
    bool scan_fails;
  };
  const Case cases[] = {
      {"scan fails", platform::HttpResponse{200, R"({"enabled":{"roblox":true}})"}, true},
      {"not JSON", platform::HttpResponse{200, "{enabled"}, false},
      {"transport error", core::unexpected(std::string("request timed out")), false},
      {"status 404", platform::HttpResponse{404, "{}"}, false},
      {"status 199", platform::HttpResponse{199, "{}"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpFactory local;
    local.fake->fallback = c.answer;
    PresenceHarness harness(local.factory());
    harness.processes.set({{"robloxplayerbeta.exe", 1}});
    harness.processes.fail(c.scan_fails);
    ASSERT_TRUE(harness.invoke("desktop_presence", {{"token", test_token()}}).has_value());
    for (int i = 0; i < 400 && local.fake->requests().size() < 3; ++i) std::this_thread::sleep_for(5ms);
    harness.generation.advance();
    ASSERT_TRUE(harness.all_ended(5s));
    auto requests = local.fake->requests();
    ASSERT_GE(requests.size(), 4u);
    const auto last = requests.back();
    requests.pop_back();
    for (const auto& request : requests) EXPECT_EQ(request.method, platform::HttpMethod::Get);
    EXPECT_EQ(last.method, platform::HttpMethod::Put);
    EXPECT_EQ(last.json_body, std::string(R"({"activity":null,"detected":[]})"));
  }
}

TEST_F(PresenceCommand, EachCycleReadsTheCurrentPreferences) {
  http.fake->fallback = platform::HttpResponse{200, R"({"enabled":{"roblox":true}})"};
  PresenceHarness harness(http.factory());
  harness.processes.set({{"RobloxPlayerBeta.exe", 12}, {"vrserver", 1}});
  harness.preferences.replace(preferences::Preferences{.presence = true, .vr_detection = true});
  ASSERT_TRUE(harness.invoke("desktop_presence", {{"token", test_token()}}).has_value());
  const auto count_puts = [&] {
    int puts = 0;
    for (const auto& request : http.fake->requests()) puts += request.method == platform::HttpMethod::Put;
    return puts;
  };
  for (int i = 0; i < 400 && count_puts() < 1; ++i) std::this_thread::sleep_for(5ms);
  // Presence off in the record without a save: the next cycles scan without catalog entries.
  harness.preferences.replace(preferences::Preferences{.presence = false, .vr_detection = true});
  const int before = count_puts();
  for (int i = 0; i < 400 && count_puts() < before + 2; ++i) std::this_thread::sleep_for(5ms);
  harness.generation.advance();
  ASSERT_TRUE(harness.all_ended(5s));

  std::vector<std::string> reports;
  for (const auto& request : http.fake->requests()) {
    if (request.method == platform::HttpMethod::Put) reports.push_back(request.json_body.value_or("(none)"));
  }
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.front(), R"({"activity":{"app":"roblox","start":12000},"detected":["roblox"]})");
  EXPECT_EQ(reports[reports.size() - 2], R"({"activity":null,"detected":[]})");
  EXPECT_EQ(reports.back(), R"({"activity":null,"detected":[]})");
}

TEST(PresenceToken, FormCheckUsesTheGivenPrefix) {
  EXPECT_TRUE(is_presence_token("abcdefg" + std::string(20, 'x'), "abcdefg"));
  EXPECT_FALSE(is_presence_token("pvpres_" + std::string(20, 'x'), "abcdefg"));
}

class ScanCommand : public ::testing::Test {
 protected:
  FakeHttpFactory http;
};

TEST_F(ScanCommand, AnswersVrFlagsButNeverCatalogActivity) {
  struct Case {
    const char* name;
    preferences::Preferences preferences;
    const char* expected;
  };
  const Case cases[] = {
      {"presence and vr on", {.presence = true, .vr_detection = true},
       R"({"detected":[],"activity":null,"vr":true,"steamvr":true,"virtualDesktop":false,"alvr":false})"},
      {"vr off", {.presence = true, .vr_detection = false},
       R"({"detected":[],"activity":null,"vr":false,"steamvr":false,"virtualDesktop":false,"alvr":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PresenceHarness harness(http.factory());
    harness.preferences.replace(c.preferences);
    harness.processes.set({{"RobloxPlayerBeta.exe", 1}, {"VRServer", 2}});
    const auto reply = harness.invoke("desktop_scan", nlohmann::json::object());
    ASSERT_TRUE(reply.has_value()) << message_of(reply);
    EXPECT_EQ(reply->dump(), c.expected);
  }
}

TEST_F(ScanCommand, FailedScanJob) {
  PresenceHarness harness(http.factory());
  harness.processes.fail(true);
  const auto reply = harness.invoke("desktop_scan", nullptr);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(core::rejection_text(reply.error()), "Détection indisponible");
}

TEST_F(ScanCommand, GateRefusalScansNothing) {
  PresenceHarness harness(http.factory());
  harness.gate_refusal = "Commande refusée";
  const auto reply = harness.invoke("desktop_scan", nullptr);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(core::rejection_text(reply.error()), "Commande refusée");
  EXPECT_EQ(harness.processes.calls(), 0);
}

}  // namespace
}  // namespace palvony::presence
