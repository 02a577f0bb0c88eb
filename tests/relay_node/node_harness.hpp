// What the relay node's tests share: a runtime on worker threads (the heartbeat task and the TURN
// server run for as long as a test lets them), the relay and lease payloads, and a harness that
// runs the three commands against one RelayNode.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "core/command.hpp"
#include "core/json_reader.hpp"
#include "core/url.hpp"
#include "fakes/fake_gate.hpp"
#include "fakes/fake_shell.hpp"
#include "fakes/inline_main_thread.hpp"
#include "platform/command_context.hpp"
#include "relay/commands.hpp"
#include "relay/relay_node.hpp"
#include "relay/relay_token.hpp"
#include "support/run_task.hpp"
#include "test_signer.hpp"

namespace palvony::testing {

namespace asio = boost::asio;
using Json = nlohmann::ordered_json;

inline constexpr std::string_view kUserId = "member-7";
inline constexpr std::string_view kNodeId = "0b7d3c2e-6a8f-4d1e-9c3b-2f5a7e9d1c4b";
inline constexpr std::string_view kTurnSecret = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";

// A relay token's payload as the service issues it, valid for an hour from `now`.
inline Json relay_payload(std::string_view issuer, std::int64_t now) {
  return Json{
      {"iss", issuer},
      {"aud", relay::kRelayTokenAudience},
      {"sub", kUserId},
      {"userId", kUserId},
      {"nodeId", kNodeId},
      {"jti", "5f0c9a1e-2b3d-4c5e-8f7a-6b5c4d3e2f1a"},
      {"iat", now - 10},
      {"exp", now + 3600},
      {"scopes", Json::array({"relay:turn"})},
      {"max_bandwidth", "10mbps"},
      {"max_bandwidth_bps", 10'000'000},
  };
}

struct LeaseShape {
  std::string instance_id;
  std::string external_ip = "8.8.8.8";
  std::uint16_t port = 40000;
  std::uint64_t max_bps = 10'000'000;
  std::vector<std::string> peers;
  std::string turn_secret = std::string(kTurnSecret);
};

// A lease for `shape`, valid for 30 seconds from `now`.
inline Json lease_payload(std::string_view issuer, std::int64_t now, const LeaseShape& shape) {
  Json lease = relay_payload(issuer, now);
  lease["aud"] = relay::kLeaseTokenAudience;
  lease["jti"] = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
  lease["exp"] = now + 30;
  lease["instanceId"] = shape.instance_id;
  lease["externalIp"] = shape.external_ip;
  lease["port"] = shape.port;
  lease["maxBps"] = shape.max_bps;
  lease["peers"] = shape.peers;
  lease["turnSecret"] = shape.turn_secret;
  return lease;
}

inline std::string sign(const TestSigner& signer, const Json& payload) {
  return signer.sign(R"({"alg":"EdDSA","typ":"JWT"})", payload.dump());
}

// The page's view of a command's answer: its JSON, or the sentence its promise is rejected with.
inline std::string reply_text(const core::CommandReply& reply) {
  if (reply) return core::write_json(*reply);
  return core::rejection_text(reply.error());
}

// Which command gate the harness's commands pass: FakeGate (the main window on
// https://palvony.app only) or one that admits every caller, for tests on another origin.
enum class Gate { fake, admit_all };

inline platform::OriginCheck admit_all() {
  return [](platform::WindowId, std::optional<std::string> caller_origin) -> asio::awaitable<platform::AdmittedOrigin> {
    co_return caller_origin.value_or("");
  };
}

// One RelayNode and its three commands, called as the page would from the window `window`.
class NodeHarness {
 public:
  NodeHarness(Gate gate, std::string page_address, relay::RelayServices services)
      : m_gate(m_shell),
        m_context{m_shell, m_main_thread, m_runtime.executor(), m_pool,
                  gate == Gate::fake ? m_gate.check() : admit_all()},
        services(std::make_shared<relay::RelayServices>(std::move(services))) {
    const auto url = core::parse_url(page_address);
    page_origin = url ? url->origin() : std::string();
    window = m_shell.add_window("main", std::move(page_address));
  }
  ~NodeHarness() { shutdown(); }

  // Stops the node, then the workers.
  void shutdown() {
    if (m_shut) return;
    m_shut = true;
    try {
      (void)stop();
    } catch (const std::exception&) {
    }
    m_runtime.shutdown();
  }

  // Stops the workers with the node as it is, as the process's end does.
  void abandon() {
    m_shut = true;
    m_runtime.shutdown();
  }

  std::string start(Json arguments) {
    return reply_text(m_runtime.run(relay::desktop_relay_start(m_context, node, services, invocation(arguments))));
  }
  std::future<core::CommandReply> start_async(Json arguments) {
    return m_runtime.start(relay::desktop_relay_start(m_context, node, services, invocation(arguments)));
  }
  std::string stop(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    return reply_text(m_runtime.run(relay::desktop_relay_stop(m_context, node, invocation(nullptr)), limit));
  }
  std::future<core::CommandReply> stop_async() {
    return m_runtime.start(relay::desktop_relay_stop(m_context, node, invocation(nullptr)));
  }
  std::string status(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    return reply_text(m_runtime.run(relay::desktop_relay_status(m_context, node, invocation(nullptr)), limit));
  }

  // Waits (bounded) until the node's state is `expected`; answers the last state seen.
  std::string wait_for_state(std::string_view expected, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string state = node.status().state;
    while (state != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      state = node.status().state;
    }
    return state;
  }

  // Whether the current task, if any, has ended.
  bool task_ended() {
    return m_runtime.run([](relay::RelayNode& node) -> asio::awaitable<bool> {
      auto held = co_await node.task_slot.lock();
      co_return !node.task || node.task->ended();
    }(node));
  }
  // Waits (bounded) until the current task has ended.
  bool wait_for_task_end(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!task_ended()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  bool holds_server() { return m_runtime.run(node.server_slot->holds_server()); }

  TestRuntime& runtime() { return m_runtime; }
  FakeShell& shell() { return m_shell; }
  const FakeGate& gate() const { return m_gate; }
  // The raw answer, for a test of the bridge's own refusals.
  core::CommandReply start_reply(Json arguments) {
    return m_runtime.run(relay::desktop_relay_start(m_context, node, services, invocation(arguments)));
  }

 private:
  platform::Invocation invocation(Json arguments) {
    return platform::Invocation{window, "main", "desktop_relay", nlohmann::json::parse(arguments.dump()), page_origin};
  }

  FakeShell m_shell;
  InlineMainThread m_main_thread;
  asio::thread_pool m_pool{1};
  TestRuntime m_runtime;
  FakeGate m_gate;
  platform::CommandContext m_context;
  bool m_shut = false;

 public:
  std::shared_ptr<relay::RelayServices> services;
  platform::WindowId window = 0;
  // The calling document's origin: that of the page the window showed when the harness was made.
  std::string page_origin;
  relay::RelayNode node{m_runtime.executor()};
};

// desktop_relay_start's arguments.
inline Json start_arguments(std::string token, std::string external_ip = "8.8.8.8", std::uint32_t max_mbps = 10,
                            std::uint16_t port = 40000) {
  return Json{{"token", std::move(token)}, {"externalIp", std::move(external_ip)}, {"maxMbps", max_mbps},
              {"port", port}};
}

}  // namespace palvony::testing
