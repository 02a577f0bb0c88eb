#include "relay/relay_task.hpp"

#include <exception>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/json_reader.hpp"
#include "relay/bound_socket.hpp"
#include "relay/gated_socket.hpp"
#include "relay/messages.hpp"
#include "relay/relay_authenticator.hpp"
#include "relay/relay_port_allocator.hpp"
#include "relay/relay_services.hpp"
#include "relay/relay_token.hpp"
#include "turn/turn_server_config.hpp"

namespace palvony::relay {

namespace {

using namespace asio::experimental::awaitable_operators;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_turn_secret(std::string_view secret) {
  if (secret.size() != kTurnSecretLength) return false;
  for (char c : secret) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

// Names the task's end for co_spawn: whatever ended it, stop_relay may now go on.
struct RelayTaskEnded {
  std::shared_ptr<RelayTaskHandle> handle;
  void operator()(std::exception_ptr) const noexcept { handle->mark_ended(); }
};

asio::awaitable<void> run_relay_task(std::shared_ptr<RelayTask> task) { co_await task->run(); }

}  // namespace

bool lease_allowed(const Claims& lease, const LeaseTerms& terms, std::uint64_t now) {
  if (lease.user_id != terms.user_id || lease.node_id != terms.node_id) return false;
  if (lease.instance_id != terms.instance_id) return false;
  // The texts are compared, not the addresses: the service must echo what the node reported.
  if (lease.external_ip != terms.external_ip_text) return false;
  if (lease.port != terms.port) return false;
  if (lease.exp > terms.token_exp || lease.exp > now + kLongestLease) return false;
  if (lease.max_bps != terms.max_bps) return false;
  if (lease.peers.size() > kMostLeasePeers) return false;
  for (const auto& peer : lease.peers) {
    if (!is_public_ipv4(peer) || peer == asio::ip::address(terms.external_ip)) return false;
  }
  return is_turn_secret(lease.turn_secret);
}

std::string lease_fingerprint(const Claims& lease) {
  std::string fingerprint;
  for (const auto& peer : lease.peers) {
    fingerprint += peer.to_string();
    fingerprint += ',';
  }
  fingerprint += '|';
  fingerprint += lease.turn_secret;
  return fingerprint;
}

std::string heartbeat_body(std::string_view external_ip, std::string_view instance_id, std::uint64_t max_bps,
                           std::uint16_t port) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["externalIp"] = std::string(external_ip);
  body["instanceId"] = std::string(instance_id);
  body["maxBps"] = max_bps;
  body["port"] = port;
  return core::write_json(body);
}

RelayTask::RelayTask(RelayTaskInputs inputs, std::shared_ptr<RelayTaskHandle> handle)
    : m_inputs(std::move(inputs)), m_handle(std::move(handle)) {}

bool RelayTask::superseded() const {
  return m_handle->cancelled() || m_inputs.generation->current() != m_inputs.started_generation;
}

asio::awaitable<void> RelayTask::run() {
  try {
    while (!superseded()) {
      const auto result = co_await pass();
      if (result.outcome == Outcome::failed) {
        m_inputs.status_text->set(result.message);
        break;
      }
      if (result.outcome == Outcome::superseded) break;
      if (!co_await sleep()) break;
    }
  } catch (const std::exception&) {
    // Nothing expected throws here; whatever did, the server must still be closed.
  }
  co_await exit_path();
}

asio::awaitable<RelayTask::PassResult> RelayTask::pass() {
  const auto failed = [](std::string_view message) { return PassResult{Outcome::failed, std::string(message)}; };
  const core::Clock& clock = *m_inputs.clock;
  const LeaseTerms& terms = m_inputs.terms;

  if (core::unix_seconds(clock) >= terms.token_exp) co_return failed(messages::kTokenExpired);

  platform::HttpRequest request{
      .method = platform::HttpMethod::Post,
      .url = m_inputs.base_url + std::string(kHeartbeatPath),
      .bearer = m_inputs.relay_token,
      .json_body = heartbeat_body(terms.external_ip_text, terms.instance_id, terms.max_bps, terms.port),
  };
  // A stop wins the race at once: the request is cancelled and its late answer never read. (The
  // awaitables are named: GCC 12 mishandles temporaries inside a co_await expression.)
  auto sending = m_inputs.client->async_send(std::move(request), asio::use_awaitable);
  auto race = std::move(sending) || m_handle->cancellation();
  auto raced = co_await std::move(race);
  if (raced.index() != 0 || superseded()) co_return PassResult{Outcome::superseded, {}};
  const platform::HttpResult& answer = std::get<0>(raced);

  if (!answer) co_return failed(messages::kHeartbeatUnavailable);
  if (answer->status >= 400 && answer->status <= 599) co_return failed(messages::kAuthorizationRefused);
  const auto parsed = core::parse_json(answer->body);
  if (!parsed) co_return failed(messages::kHeartbeatInvalid);

  const nlohmann::json& body = parsed->value;
  const auto lease_member = body.is_object() ? body.find("lease") : body.end();
  if (lease_member == body.end() || !lease_member->is_string() || parsed->duplicated_keys.contains("lease")) {
    co_return failed(messages::kLeaseMissing);
  }
  const auto lease =
      verify_relay_token(lease_member->get_ref<const std::string&>(), m_inputs.key, kLeaseTokenAudience,
                         m_inputs.base_url, clock);
  if (!lease) co_return failed(lease.error().message);

  const std::uint64_t now = core::unix_seconds(clock);
  if (!lease_allowed(*lease, terms, now)) co_return failed(messages::kLeaseNotAllowed);
  const std::chrono::seconds remaining(lease->exp > now ? lease->exp - now : 0);

  auto fingerprint = lease_fingerprint(*lease);
  if (fingerprint != m_fingerprint) {
    co_await m_inputs.server_slot->close_server();
    m_fingerprint = std::move(fingerprint);
    m_inputs.policy_slot->retire();
    if (superseded()) co_return PassResult{Outcome::superseded, {}};
  }

  if (lease->peers.empty()) {
    m_inputs.status_text->set(messages::kStateWaiting);
    co_return PassResult{};
  }
  if (const auto policy = m_inputs.policy_slot->get()) {
    policy->renew(remaining);
    m_inputs.status_text->set(messages::kStateRunning);
    co_return PassResult{};
  }
  co_return co_await start_server(*lease, remaining);
}

asio::awaitable<RelayTask::PassResult> RelayTask::start_server(const Claims& lease, std::chrono::seconds remaining) {
  const auto failed = [](std::string_view message) { return PassResult{Outcome::failed, std::string(message)}; };
  auto policy = RelayPolicy::from_lease(lease, remaining, *m_inputs.clock);
  const auto executor = co_await asio::this_coro::executor;

  boost::system::error_code error;
  auto socket = bind_udp_socket(executor, m_inputs.terms.port, error);
  if (!socket) co_return failed(messages::kTurnPortUnavailable);

  turn::TurnServerConfig config;
  config.realm = std::string(kRelayRealm);
  config.listeners.push_back(turn::ListenerConfig{
      .socket = std::make_shared<GatedSocket>(socket, policy),
      .relay_address_generator = std::make_shared<RelayPortAllocator>(policy, m_inputs.terms.external_ip),
  });
  config.auth_handler = std::make_shared<RelayAuthenticator>(policy);
  config.permission_handler = admitted_peers_only(policy);
  config.channel_bind_lifetime = kChannelBindingLifetime;
  config.clock = m_inputs.clock;
  auto server = turn::TurnServer::create(executor, std::move(config));
  if (!server) {
    // The listener was handed to the configuration, which is gone: close it here too.
    socket->close(error);
    co_return failed(messages::kTurnStartFailed);
  }

  co_await m_inputs.server_slot->put(std::move(*server));
  m_inputs.policy_slot->put(std::move(policy));
  m_inputs.status_text->set(messages::kStateRunning);
  co_return PassResult{};
}

asio::awaitable<bool> RelayTask::sleep() {
  asio::steady_timer timer(co_await asio::this_coro::executor, m_inputs.heartbeat_period);
  auto waiting = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  auto race = std::move(waiting) || m_handle->cancellation();
  auto raced = co_await std::move(race);
  co_return raced.index() == 0 && !superseded();
}

asio::awaitable<void> RelayTask::exit_path() {
  co_await m_inputs.server_slot->close_server();
  m_inputs.policy_slot->retire();
}

std::shared_ptr<RelayTaskHandle> spawn_relay_task(asio::any_io_executor executor, RelayTaskInputs inputs) {
  auto handle = std::make_shared<RelayTaskHandle>(executor);
  auto task = std::make_shared<RelayTask>(std::move(inputs), handle);
  asio::co_spawn(executor, run_relay_task(std::move(task)), RelayTaskEnded{handle});
  return handle;
}

}  // namespace palvony::relay
