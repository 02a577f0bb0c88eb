#include "relay/commands.hpp"

#include <optional>
#include <string>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/arguments.hpp"
#include "core/json_reader.hpp"
#include "core/url.hpp"
#include "relay/json_web_key.hpp"
#include "relay/messages.hpp"
#include "relay/relay_task.hpp"
#include "relay/relay_token.hpp"

namespace palvony::relay {

namespace {

constexpr std::uint32_t kLeastMbps = 1;
constexpr std::uint32_t kMostMbps = 10;
constexpr std::uint16_t kLeastPort = 1024;

struct StartArguments {
  std::string token;  // a credential
  std::string external_ip;
  std::uint32_t max_mbps = 0;
  std::uint16_t port = 0;

  static core::Expected<StartArguments, core::BridgeError> decode(const core::Arguments& arguments);
};

core::Expected<StartArguments, core::BridgeError> StartArguments::decode(const core::Arguments& arguments) {
  auto token = arguments.text("token");
  if (!token) return core::unexpected(std::move(token).error());
  auto external_ip = arguments.text("externalIp");
  if (!external_ip) return core::unexpected(std::move(external_ip).error());
  auto max_mbps = arguments.unsigned32("maxMbps");
  if (!max_mbps) return core::unexpected(std::move(max_mbps).error());
  auto port = arguments.unsigned16("port");
  if (!port) return core::unexpected(std::move(port).error());
  return StartArguments{std::move(*token), std::move(*external_ip), *max_mbps, *port};
}

// The service's key, fetched without credentials and checked against the base URL.
asio::awaitable<core::Expected<VerificationKey, core::CommandError>> fetch_public_key(platform::HttpClient& client,
                                                                                      const std::string& base_url) {
  // Named rather than a temporary in the co_await expression, which GCC 12 mishandles.
  platform::HttpRequest request{.method = platform::HttpMethod::Get, .url = base_url + std::string(kPublicKeyPath)};
  auto answer = co_await client.async_send(std::move(request), asio::use_awaitable);
  if (!answer) co_return core::command_error(messages::kBackendUnreachable);
  if (answer->status >= 400 && answer->status <= 599) co_return core::command_error(messages::kRelayNotConfigured);
  const auto parsed = core::parse_json(answer->body);
  if (!parsed) co_return core::command_error(messages::kInvalidKeyAnswer);

  // A member given twice is refused rather than trusting whichever copy the parser kept.
  const nlohmann::json& body = parsed->value;
  const auto issuer = body.is_object() ? body.find("issuer") : body.end();
  if (issuer == body.end() || !issuer->is_string() || issuer->get_ref<const std::string&>() != base_url ||
      parsed->duplicated_keys.contains("issuer")) {
    co_return core::command_error(messages::kWrongIssuer);
  }
  const auto key_member = body.find("key");
  const nlohmann::json key_json = key_member == body.end() ? nlohmann::json(nullptr) : *key_member;
  auto key = read_json_web_key(key_json);
  if (!key || parsed->duplicated_keys.contains("key")) co_return core::command_error(messages::kInvalidPublicKey);
  co_return std::move(*key);
}

asio::awaitable<core::CommandOutcome> start_relay(platform::CommandContext& context, RelayNode& node,
                                                  std::shared_ptr<const RelayServices> services,
                                                  StartArguments arguments, const std::string& admitted) {
  // The key and the heartbeats go to the origin the gate admitted for this call, never to a
  // second read of the window's address, which may already be a redirect's target.
  const auto url = core::parse_url(admitted);
  if (!url || !url->host) co_return core::command_error(messages::kInvalidOrigin);
  const std::string base_url = url->origin();

  boost::system::error_code parse_error;
  const auto external_ip = asio::ip::make_address(arguments.external_ip, parse_error);
  if (parse_error) co_return core::command_error(messages::kPublicIpv4Required);
  if (!is_public_ipv4(external_ip) || arguments.max_mbps < kLeastMbps || arguments.max_mbps > kMostMbps ||
      arguments.port < kLeastPort) {
    co_return core::command_error(messages::kStartRequirements);
  }

  auto started = co_await node.start_lock.lock();
  co_await stop_relay(node);

  auto made = services->make_http_client(platform::HttpClientOptions{
      .timeout = services->request_timeout,
      .user_agent = std::nullopt,
      .extra_trusted_certificates = services->trusted_certificate,
  });
  if (!made) co_return core::command_error(messages::kHttpsUnavailable);
  std::shared_ptr<platform::HttpClient> client = std::move(*made);

  auto key = co_await fetch_public_key(*client, base_url);
  if (!key) co_return core::unexpected(std::move(key).error());

  const auto clock = clock_of(*services);
  auto claims = verify_relay_token(arguments.token, *key, kRelayTokenAudience, base_url, *clock);
  if (!claims) co_return core::unexpected(std::move(claims).error());

  auto instance_id = node.instance_id();
  if (!instance_id) co_return core::command_error(messages::kInstanceUnavailable);

  const std::uint64_t generation = node.generation->current();
  node.status_text->set(messages::kStateConnecting);

  const std::uint64_t max_bps = std::uint64_t{arguments.max_mbps} * 1'000'000;
  auto handle = spawn_relay_task(
      context.executor,
      RelayTaskInputs{
          .relay_token = std::move(arguments.token),
          .terms =
              LeaseTerms{
                  .user_id = claims->user_id,
                  .node_id = claims->node_id,
                  .instance_id = std::move(*instance_id),
                  .external_ip_text = arguments.external_ip,
                  .external_ip = external_ip.to_v4(),
                  .port = arguments.port,
                  .max_bps = max_bps,
                  .token_exp = claims->exp,
              },
          .base_url = base_url,
          .key = std::move(*key),
          .client = std::move(client),
          .generation = node.generation,
          .server_slot = node.server_slot,
          .policy_slot = node.policy_slot,
          .status_text = node.status_text,
          .started_generation = generation,
          .clock = clock,
          .heartbeat_period = services->heartbeat_period,
      });

  {
    auto held = co_await node.task_slot.lock();
    // A handle still found here belongs to a task that has ended already: the stop above waited.
    node.task = std::move(handle);
  }
  co_return nullptr;
}

auto start_command(platform::CommandContext& context, RelayNode& node, std::shared_ptr<const RelayServices> services) {
  return platform::Command("desktop_relay_start", platform::MainWindowGate(context),
                           [&context, &node, services](StartArguments arguments,
                                                       std::string admitted) -> asio::awaitable<core::CommandOutcome> {
                             co_return co_await start_relay(context, node, services, std::move(arguments), admitted);
                           });
}

auto stop_command(platform::CommandContext& context, RelayNode& node) {
  return platform::Command("desktop_relay_stop", platform::MainWindowGate(context),
                           [&node](platform::NoArguments, std::string) -> asio::awaitable<core::CommandOutcome> {
                             auto held = co_await node.start_lock.lock();
                             co_await stop_relay(node);
                             co_return nullptr;
                           });
}

auto status_command(platform::CommandContext& context, RelayNode& node) {
  return platform::Command("desktop_relay_status", platform::MainWindowGate(context),
                           [&node](platform::NoArguments, std::string) -> asio::awaitable<core::CommandOutcome> {
                             const RelayStatus status = node.status();
                             nlohmann::ordered_json answer = nlohmann::ordered_json::object();
                             answer["allocations"] = status.allocations;
                             answer["bytes"] = status.bytes;
                             answer["state"] = status.state;
                             co_return answer;
                           });
}

}  // namespace

asio::awaitable<core::CommandReply> desktop_relay_start(platform::CommandContext& context, RelayNode& node,
                                                        std::shared_ptr<const RelayServices> services,
                                                        platform::Invocation invocation) {
  return start_command(context, node, std::move(services))(std::move(invocation));
}

asio::awaitable<core::CommandReply> desktop_relay_stop(platform::CommandContext& context, RelayNode& node,
                                                       platform::Invocation invocation) {
  return stop_command(context, node)(std::move(invocation));
}

asio::awaitable<core::CommandReply> desktop_relay_status(platform::CommandContext& context, RelayNode& node,
                                                         platform::Invocation invocation) {
  return status_command(context, node)(std::move(invocation));
}

void add_relay_commands(platform::CommandTable& table, platform::CommandContext& context, RelayNode& node,
                        RelayServices services) {
  auto shared = std::make_shared<const RelayServices>(std::move(services));
  table.add(start_command(context, node, shared));
  table.add(stop_command(context, node));
  table.add(status_command(context, node));
}

}  // namespace palvony::relay
