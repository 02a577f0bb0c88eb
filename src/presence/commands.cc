#include "presence/commands.hpp"

#include <optional>

#include <boost/asio/co_spawn.hpp>

#include "core/arguments.hpp"
#include "core/url.hpp"
#include "presence/activity_scan.hpp"
#include "presence/messages.hpp"
#include "presence/presence_bridge.hpp"

namespace palvony::presence {

namespace {

bool is_token_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

bool is_presence_token(std::string_view token, std::string_view prefix) {
  if (token.size() < prefix.size() || token.substr(0, prefix.size()) != prefix) return false;
  if (token.size() < 27 || token.size() > 80) return false;
  for (std::size_t i = prefix.size(); i < token.size(); ++i) {
    if (!is_token_byte(static_cast<unsigned char>(token[i]))) return false;
  }
  return true;
}

namespace {

struct PresenceArguments {
  // None stops the bridge.
  std::optional<std::string> token;

  static core::Expected<PresenceArguments, core::BridgeError> decode(const core::Arguments& arguments) {
    auto token = arguments.optional_text("token");
    if (!token) return core::unexpected(std::move(token).error());
    return PresenceArguments{std::move(*token)};
  }
};

auto scan_command(platform::CommandContext& context, std::shared_ptr<PresenceServices> services) {
  return platform::Command(
      "desktop_scan", platform::MainWindowGate(context),
      [&context, services](platform::NoArguments, std::string) -> asio::awaitable<core::CommandOutcome> {
        // A plain mutex cannot be left unusable, so this copy always succeeds.
        const auto preferences = services->preferences.copy();
        auto scan = co_await context.blocking([&]() -> std::optional<ActivityScan> {
          try {
            return scan_activity(services->processes, preferences.presence, preferences.vr_detection, AllowList{});
          } catch (...) {
            return std::nullopt;
          }
        });
        if (!scan) co_return core::command_error(messages::kDetectionUnavailable);
        co_return scan_answer(*scan);
      });
}

asio::awaitable<core::CommandOutcome> pair_presence(platform::CommandContext& context,
                                                    std::shared_ptr<PresenceServices> services,
                                                    std::optional<std::string> token, const std::string& admitted) {
  if (!token) {
    services->presence_generation.advance();
    co_return nullptr;
  }
  if (!is_presence_token(*token, services->token_prefix)) co_return core::command_error(messages::kInvalidToken);

  // From here on any earlier bridge is superseded, whatever happens next.
  const auto generation = services->presence_generation.advance();

  const auto preferences = services->preferences.copy();
  if (!preferences.presence) co_return core::command_error(messages::kPresenceOff);

  // The origin the gate admitted for this call, not a fresh read of the window's address: during
  // a top-frame redirect that would be WebKit's address in progress, an origin never admitted.
  const auto url = core::parse_url(admitted);
  if (!url || !url->host) co_return core::command_error(messages::kInvalidOrigin);

  asio::co_spawn(context.executor,
                 presence_bridge(BridgeRun{.token = std::move(*token), .origin = url->origin(), .generation = generation},
                                 services, context.blocking_pool),
                 PresenceBridgeEnded{});
  co_return nullptr;
}

auto presence_command(platform::CommandContext& context, std::shared_ptr<PresenceServices> services) {
  return platform::Command("desktop_presence", platform::MainWindowGate(context),
                           [&context, services](PresenceArguments arguments,
                                                std::string admitted) -> asio::awaitable<core::CommandOutcome> {
                             co_return co_await pair_presence(context, services, std::move(arguments.token), admitted);
                           });
}

}  // namespace

void add_presence_commands(platform::CommandTable& table, platform::CommandContext& context,
                           PresenceServices services) {
  auto shared = std::make_shared<PresenceServices>(std::move(services));
  table.add(scan_command(context, shared));
  table.add(presence_command(context, shared));
}

}  // namespace palvony::presence
