// The presence bridge with the libcurl client against the loopback HTTPS test service: what the
// service receives for each kind of answer it gives.
#include <gtest/gtest.h>

#include "support/loopback_service.hpp"
#include "platform/curl/curl_http_client.hpp"
#include "presence/presence_harness.hpp"

namespace palvony::presence {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackService;
using testing::PresenceHarness;
using testing::masked_bearer;
using testing::test_token;

constexpr const char* kClearing = R"({"activity":null,"detected":[]})";
constexpr const char* kEndpoint = "/api/v1/presence/bridge";

std::string routes_with_settings(const std::string& settings, const std::string& extra = "") {
  return R"([{"method":"GET","path":"/api/v1/presence/bridge","status":200,"body":)" + settings + "}," +
         R"({"method":"PUT","path":"/api/v1/presence/bridge","status":200,"body":{}})" + extra + "]";
}

HttpClientFactory curl_factory() {
  return [](platform::HttpClientOptions options) { return platform::make_curl_http_client(std::move(options)); };
}

class BridgeAgainstService : public ::testing::Test {
 protected:
  testing::HarnessOptions harness_options(std::chrono::milliseconds timeout = 8s) {
    return {.address = service.origin() + "/app/home",
            .pause = 100ms,
            .request_timeout = timeout,
            .trusted_certificate = testing::test_certificate()};
  }

  // The bridge's requests made with `token`, in the order the service logged them.
  std::vector<nlohmann::json> requests_of(const std::string& token) const {
    std::vector<nlohmann::json> out;
    const auto masked = masked_bearer(token);
    for (auto& request : service.requests()) {
      if (request["headers"].value("Authorization", "") == masked) out.push_back(std::move(request));
    }
    return out;
  }

  // Waits (bounded) until `token` has `count` requests matching `match`.
  std::vector<nlohmann::json> wait_for(const std::string& token, std::size_t count,
                                       const std::function<bool(const nlohmann::json&)>& match,
                                       std::chrono::milliseconds limit = 10s) const {
    const auto masked = masked_bearer(token);
    return service.wait_for(
        [&](const nlohmann::json& record) {
          return record["type"] == "request" && record["headers"].value("Authorization", "") == masked &&
                 match(record);
        },
        count, limit);
  }

  static bool is_report(const nlohmann::json& request) {
    return request["method"] == "PUT" && request.contains("body") && request["body"].dump() != kClearing;
  }
  static bool is_clearing(const nlohmann::json& request) {
    return request["method"] == "PUT" && request.contains("body") && request["body"].dump() == kClearing;
  }
  static bool is_fetch(const nlohmann::json& request) { return request["method"] == "GET"; }

  LoopbackService service;
};

TEST_F(BridgeAgainstService, ReportsForTheServicesSettings) {
  struct Case {
    const char* name;
    const char* settings;
    std::vector<platform::ProcessInfo> processes;
    const char* report;
  };
  const Case cases[] = {
      {"paused", R"({"paused":true,"enabled":{"roblox":true}})", {{"robloxplayerbeta.exe", 100}},
       R"({"activity":null,"detected":["roblox"]})"},
      {"only true allows", R"({"enabled":{"roblox":false,"spotify":true}})",
       {{"robloxplayerbeta.exe", 100}, {"spotify.exe", 200}}, R"({"activity":{"app":"spotify","start":200000},"detected":["spotify"]})"},
      {"settings are an array", R"([{"enabled":{"roblox":true}}])", {{"robloxplayerbeta.exe", 100}}, kClearing},
      {"no enabled member", R"({"paused":false})", {{"robloxplayerbeta.exe", 100}}, kClearing},
      {"1 and \"true\" do not allow", R"({"enabled":{"roblox":1,"spotify":"true"}})",
       {{"robloxplayerbeta.exe", 100}, {"spotify.exe", 200}}, kClearing},
      {"paused must be the boolean", R"({"paused":"true","enabled":{"roblox":true},"other":[1]})",
       {{"RobloxPlayerBeta.exe", 100}}, R"({"activity":{"app":"roblox","start":100000},"detected":["roblox"]})"},
  };
  char fill = 'a';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.set_routes(routes_with_settings(c.settings));
    const auto token = test_token(fill++);
    PresenceHarness harness(curl_factory(), harness_options());
    harness.processes.set(c.processes);
    ASSERT_TRUE(harness.invoke("desktop_presence", {{"token", token}}).has_value());

    const auto reports = wait_for(token, 1, [](const nlohmann::json& r) { return r["method"] == "PUT"; });
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["body"].dump(), c.report);
    EXPECT_EQ(reports[0]["path"], kEndpoint);
    EXPECT_EQ(reports[0]["headers"]["User-Agent"], "PalvonyPresence/1.3.0");
    EXPECT_EQ(reports[0]["headers"]["Content-Type"], "application/json");

    ASSERT_TRUE(harness.invoke("desktop_presence", nlohmann::json::object()).has_value());
    ASSERT_TRUE(harness.all_ended(10s));
    const auto requests = requests_of(token);
    ASSERT_GE(requests.size(), 3u);
    EXPECT_TRUE(is_fetch(requests[0]));
    EXPECT_EQ(requests[0]["headers"]["User-Agent"], "PalvonyPresence/1.3.0");
    EXPECT_FALSE(requests[0].contains("body"));
    EXPECT_TRUE(is_clearing(requests.back()));
  }
}

TEST_F(BridgeAgainstService, RefusedTokenEndsAfterOneClearingReport) {
  for (int status : {401, 403}) {
    SCOPED_TRACE(status);
    service.set_routes(R"([{"method":"GET","path":"/api/v1/presence/bridge","status":)" + std::to_string(status) +
                       R"(},{"method":"PUT","path":"/api/v1/presence/bridge","status":200,"body":{}}])");
    const auto token = test_token(status == 401 ? 'r' : 's');
    PresenceHarness harness(curl_factory(), harness_options());
    harness.processes.set({{"robloxplayerbeta.exe", 100}});
    ASSERT_TRUE(harness.invoke("desktop_presence", {{"token", token}}).has_value());
    // The task ends on its own: nothing else is left on the runtime.
    ASSERT_TRUE(harness.all_ended(10s));
    const auto requests = requests_of(token);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(is_fetch(requests[0]));
    EXPECT_TRUE(is_clearing(requests[1]));
    EXPECT_EQ(requests[1]["headers"]["User-Agent"], "PalvonyPresence/1.3.0");
  }
}

TEST_F(BridgeAgainstService, FailedFetchesAreRetriedAfterThePause) {
  struct Case {
    const char* name;
    std::string routes;
    std::chrono::milliseconds timeout;
  };
  // The redirect points at an address that would answer good settings: following it would
  // show as a fetch of /moved and a report.
  const std::string moved = R"(,{"method":"GET","path":"/moved","status":200,"body":{"enabled":{"roblox":true}}})";
  const Case cases[] = {
      {"500", R"([{"method":"GET","path":"/api/v1/presence/bridge","status":500,"body":{"enabled":{"roblox":true}}},)"
              R"({"method":"PUT","path":"/api/v1/presence/bridge","status":200,"body":{}}])", 8s},
      {"302", R"([{"method":"GET","path":"/api/v1/presence/bridge","status":302,"headers":{"Location":"/moved"}},)"
              R"({"method":"PUT","path":"/api/v1/presence/bridge","status":200,"body":{}})" + moved + "]", 8s},
      // Five times slower than the time-out, which leaves a busy machine ample time for the
      // clearing request's own connection and handshake: the cases differ by kind, not by speed.
      {"slower than the time-out",
       R"([{"method":"GET","path":"/api/v1/presence/bridge","status":200,"body":{"enabled":{"roblox":true}},"delay":8000},)"
       R"({"method":"PUT","path":"/api/v1/presence/bridge","status":200,"body":{}}])", 1500ms},
  };
  char fill = 'k';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.set_routes(c.routes);
    const auto token = test_token(fill++);
    PresenceHarness harness(curl_factory(), harness_options(c.timeout));
    harness.processes.set({{"robloxplayerbeta.exe", 100}});
    ASSERT_TRUE(harness.invoke("desktop_presence", {{"token", token}}).has_value());
    ASSERT_EQ(wait_for(token, 3, is_fetch, 30s).size(), 3u);

    ASSERT_TRUE(harness.invoke("desktop_presence", {{"token", nullptr}}).has_value());
    ASSERT_TRUE(harness.all_ended(10s));
    ASSERT_EQ(wait_for(token, 1, is_clearing).size(), 1u);
    for (const auto& request : requests_of(token)) {
      EXPECT_TRUE(is_fetch(request) || is_clearing(request)) << request.dump();
      EXPECT_EQ(request["path"], kEndpoint);
    }
  }
}

TEST_F(BridgeAgainstService, PairingTwiceLeavesOneBridge) {
  service.set_routes(routes_with_settings(R"({"enabled":{"roblox":true}})"));
  const auto first = test_token('f');
  const auto second = test_token('g');
  PresenceHarness harness(curl_factory(), harness_options());
  harness.processes.set({{"robloxplayerbeta.exe", 100}});
  ASSERT_TRUE(harness.invoke("desktop_presence", {{"token", first}}).has_value());
  ASSERT_EQ(wait_for(first, 1, is_report).size(), 1u);

  ASSERT_TRUE(harness.invoke("desktop_presence", {{"token", second}}).has_value());
  ASSERT_EQ(wait_for(first, 1, is_clearing).size(), 1u);
  // The second bridge goes on cycling after the first has ended.
  const auto reports_before = wait_for(second, 1, is_report).size();
  ASSERT_GE(reports_before, 1u);
  ASSERT_GE(wait_for(second, reports_before + 2, is_report).size(), reports_before + 2);

  const auto of_first = requests_of(first);
  ASSERT_FALSE(of_first.empty());
  EXPECT_TRUE(is_clearing(of_first.back()));
  EXPECT_EQ(std::count_if(of_first.begin(), of_first.end(), is_clearing), 1);
  const auto second_so_far = requests_of(second);
  EXPECT_TRUE(std::none_of(second_so_far.begin(), second_so_far.end(), is_clearing));

  ASSERT_TRUE(harness.invoke("desktop_presence", nlohmann::json::object()).has_value());
  ASSERT_TRUE(harness.all_ended(10s));
  const auto of_second = requests_of(second);
  EXPECT_EQ(std::count_if(of_second.begin(), of_second.end(), is_clearing), 1);
  EXPECT_TRUE(is_clearing(of_second.back()));
}

TEST_F(BridgeAgainstService, SavingWithPresenceOffEndsTheBridge) {
  service.set_routes(routes_with_settings(R"({"enabled":{"roblox":true}})"));
  const auto token = test_token('h');
  PresenceHarness harness(curl_factory(), harness_options());
  harness.processes.set({{"robloxplayerbeta.exe", 100}});
  ASSERT_TRUE(harness.invoke("desktop_presence", {{"token", token}}).has_value());
  ASSERT_EQ(wait_for(token, 1, is_report).size(), 1u);

  // What desktop_configure does on a save with presence off.
  harness.preferences.replace(preferences::Preferences{.presence = false});
  harness.generation.advance();
  ASSERT_TRUE(harness.all_ended(10s));
  const auto requests = requests_of(token);
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), is_clearing), 1);
  EXPECT_TRUE(is_clearing(requests.back()));
}

}  // namespace
}  // namespace palvony::presence
