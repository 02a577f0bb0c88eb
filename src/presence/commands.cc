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

core::CommandReply failure(std::string_view message) { return core::to_reply(core::command_error(std::string(message))); }

}  // namespace

bool is_presence_token(std::string_view token, std::string_view prefix) {
  if (token.size() < prefix.size() || token.substr(0, prefix.size()) != prefix) return false;
  if (token.size() < 27 || token.size() > 80) return false;
  for (std::size_t i = prefix.size(); i < token.size(); ++i) {
    if (!is_token_byte(static_cast<unsigned char>(token[i]))) return false;
  }
  return true;
}

asio::awaitable<core::CommandReply> desktop_scan(platform::CommandContext& context, PresenceServices& services,
                                                 platform::Invocation invocation) {
  auto admitted = co_await context.admit(invocation);
  if (!admitted) co_return core::to_reply(core::unexpected(std::move(admitted).error()));

  // A plain mutex cannot be left unusable, so this copy always succeeds.
  const auto preferences = services.preferences.copy();
  auto scan = co_await context.blocking([&]() -> std::optional<ActivityScan> {
    try {
      return scan_activity(services.processes, preferences.presence, preferences.vr_detection, AllowList{});
    } catch (...) {
      return std::nullopt;
    }
  });
  if (!scan) co_return failure(messages::kDetectionUnavailable);
  co_return scan_answer(*scan);
}

asio::awaitable<core::CommandReply> desktop_presence(platform::CommandContext& context,
                                                     std::shared_ptr<PresenceServices> services,
                                                     platform::Invocation invocation) {
  core::Arguments arguments(invocation.arguments, "desktop_presence");
  auto token = arguments.optional_text("token");
  if (!token) co_return core::refused(std::move(token).error());

  const auto admitted = co_await context.admit(invocation);
  if (!admitted) co_return core::to_reply(core::unexpected(admitted.error()));

  if (!*token) {
    services->presence_generation.advance();
    co_return nullptr;
  }
  if (!is_presence_token(**token, services->token_prefix)) co_return failure(messages::kInvalidToken);

  // From here on any earlier bridge is superseded, whatever happens next.
  const auto generation = services->presence_generation.advance();

  const auto preferences = services->preferences.copy();
  if (!preferences.presence) co_return failure(messages::kPresenceOff);

  // The origin the gate admitted for this call, not a fresh read of the window's address: during
  // a top-frame redirect that would be WebKit's address in progress, an origin never admitted.
  const auto url = core::parse_url(*admitted);
  if (!url || !url->host) co_return failure(messages::kInvalidOrigin);

  asio::co_spawn(context.executor,
                 presence_bridge(BridgeRun{.token = std::move(**token), .origin = url->origin(), .generation = generation},
                                 services, context.blocking_pool),
                 PresenceBridgeEnded{});
  co_return nullptr;
}

void add_presence_commands(platform::CommandTable& table, platform::CommandContext& context,
                           PresenceServices services) {
  auto shared = std::make_shared<PresenceServices>(std::move(services));
  table.add("desktop_scan", [&context, shared](platform::Invocation invocation) {
    return desktop_scan(context, *shared, std::move(invocation));
  });
  table.add("desktop_presence", [&context, shared](platform::Invocation invocation) {
    return desktop_presence(context, shared, std::move(invocation));
  });
}

}  // namespace palvony::presence
