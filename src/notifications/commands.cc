#include "notifications/commands.hpp"

#include <string>

#include "core/arguments.hpp"
#include "notifications/messages.hpp"

namespace palvony::notifications {

namespace {

// The only permission state there is here: the notification service never asks the user.
constexpr std::string_view kGranted = "granted";

core::Unexpected<core::CommandError> fail(std::string_view message) {
  return core::command_error(std::string(message));
}

}  // namespace

boost::asio::awaitable<core::CommandReply> desktop_notify(platform::CommandContext& context,
                                                          platform::Notifier& notifier,
                                                          platform::Invocation invocation) {
  core::Arguments args(invocation.arguments, invocation.command);
  auto title = args.text("title");
  if (!title) co_return core::refused(std::move(title).error());
  auto body = args.text("body");
  if (!body) co_return core::refused(std::move(body).error());

  auto admitted = co_await context.admit(invocation);
  if (!admitted) co_return core::to_reply(core::unexpected(std::move(admitted).error()));

  if (title->size() > kMaxTitleBytes || body->size() > kMaxBodyBytes) {
    co_return core::to_reply(fail(messages::kTooLong));
  }

  // The hand-over is one D-Bus round trip: kept off the runtime's workers. The service's own
  // reason is not for the page.
  const bool shown = co_await context.blocking([&notifier, &title, &body] {
    return notifier.show(*title, *body).has_value();
  });
  if (!shown) co_return core::to_reply(fail(messages::kRefused));
  co_return nlohmann::ordered_json(nullptr);
}

boost::asio::awaitable<core::CommandReply> desktop_notification_permission(platform::CommandContext& context,
                                                                           platform::Invocation invocation) {
  core::Arguments args(invocation.arguments, invocation.command);
  // Asking for permission and reading it answer the same: no dialog is ever shown.
  auto request = args.boolean("request");
  if (!request) co_return core::refused(std::move(request).error());

  auto admitted = co_await context.admit(invocation);
  if (!admitted) co_return core::to_reply(core::unexpected(std::move(admitted).error()));

  co_return nlohmann::ordered_json(std::string(kGranted));
}

void add_notification_commands(platform::CommandTable& table, platform::CommandContext& context,
                               platform::Notifier& notifier) {
  table.add("desktop_notify", [&context, &notifier](platform::Invocation invocation) {
    return desktop_notify(context, notifier, std::move(invocation));
  });
  table.add("desktop_notification_permission", [&context](platform::Invocation invocation) {
    return desktop_notification_permission(context, std::move(invocation));
  });
}

}  // namespace palvony::notifications
