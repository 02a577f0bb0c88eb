// A relay node against the loopback HTTPS test service, inside a network namespace of the test's
// own where the node's external address and its peers exist on loopback only. The test signs the
// leases that the service answers with, and replaces them while the node runs.
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/loopback_service.hpp"
#include "node_harness.hpp"
#include "platform/curl/curl_http_client.hpp"
#include "private_network.hpp"

namespace palvony::testing {

class ServiceFixture : public ::testing::Test {
 protected:
  static constexpr std::uint16_t kPort = 40000;

  // `local_addresses` are put on loopback, each as a /32.
  void set_up(const std::vector<std::string>& local_addresses,
              std::chrono::milliseconds period = std::chrono::milliseconds(200)) {
    if (!enter_private_network()) GTEST_SKIP() << "needs network namespaces (run as root)";
    for (const auto& address : local_addresses) ASSERT_TRUE(add_local_address(address + "/32"));
    service = std::make_unique<LoopbackService>(routes(std::nullopt));
    harness = std::make_unique<NodeHarness>(
        Gate::admit_all, service->origin() + "/relay",
        relay::RelayServices{
            .make_http_client = platform::make_curl_http_client,
            .trusted_certificate = test_certificate(),
            .heartbeat_period = period,
        });
    instance_id = harness->node.instance_id().value();
  }
  void TearDown() override {
    if (harness) harness->shutdown();
  }

  static std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

  std::string relay_token() const { return sign(signer, relay_payload(service->origin(), now())); }

  std::string lease(const std::string& external_ip, std::vector<std::string> peers, std::uint16_t port = kPort) const {
    return sign(signer, lease_payload(service->origin(), now(),
                                      LeaseShape{.instance_id = instance_id, .external_ip = external_ip,
                                                 .port = port, .peers = std::move(peers)}));
  }

  // The service's routes: the public key, and the heartbeat answered with `lease` (none: 503).
  std::string routes(const std::optional<std::string>& lease, int delay_ms = 0) const {
    Json key_route{{"method", "GET"},
                   {"path", "/api/relay/public-key"},
                   {"body", Json{{"issuer", service ? service->origin() : ""},
                                 {"key", Json::parse(signer.public_jwk().dump())}}}};
    Json heartbeat_route{{"method", "POST"}, {"path", "/api/relay/heartbeat"}, {"delay", delay_ms}};
    if (lease) {
      heartbeat_route["body"] = Json{{"lease", *lease}};
    } else {
      heartbeat_route["status"] = 503;
    }
    return Json::array({key_route, heartbeat_route}).dump();
  }

  // Heartbeat requests that the service has answered so far (waits, bounded, for `count`).
  std::vector<nlohmann::json> heartbeats(std::size_t count,
                                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return service->wait_for(
        [](const nlohmann::json& record) {
          return record["type"] == "request" && record["path"] == "/api/relay/heartbeat";
        },
        count, limit);
  }

  TestSigner signer;
  std::unique_ptr<LoopbackService> service;
  std::unique_ptr<NodeHarness> harness;
  std::string instance_id;
};

}  // namespace palvony::testing
