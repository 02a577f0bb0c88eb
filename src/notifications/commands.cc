#include "notifications/commands.hpp"

#include <string>

#include "core/arguments.hpp"
#include "notifications/messages.hpp"

namespace palvony::notifications {

namespace {

// The window a click on a notification brings forward.
constexpr std::string_view kMainWindowLabel = "main";

// The only permission state there is here: the notification service never asks the user.
constexpr std::string_view kGranted = "granted";

struct NotifyArguments {
  std::string title;
  std::string body;

  static core::Expected<NotifyArguments, core::BridgeError> decode(const core::Arguments& arguments) {
    auto title = arguments.text("title");
    if (!title) return core::unexpected(std::move(title).error());
    auto body = arguments.text("body");
    if (!body) return core::unexpected(std::move(body).error());
    return NotifyArguments{std::move(*title), std::move(*body)};
  }
};

struct PermissionArguments {
  // Asking for permission and reading it answer the same: no dialog is ever shown.
  bool request = false;

  static core::Expected<PermissionArguments, core::BridgeError> decode(const core::Arguments& arguments) {
    auto request = arguments.boolean("request");
    if (!request) return core::unexpected(std::move(request).error());
    return PermissionArguments{*request};
  }
};

auto notify_command(platform::CommandContext& context, platform::Notifier& notifier) {
  return platform::Command(
      "desktop_notify", platform::MainWindowGate(context),
      [&context, &notifier](NotifyArguments arguments, std::string) -> boost::asio::awaitable<core::CommandOutcome> {
        if (arguments.title.size() > kMaxTitleBytes || arguments.body.size() > kMaxBodyBytes) {
          co_return core::command_error(messages::kTooLong);
        }
        // The hand-over is one D-Bus round trip: kept off the runtime's workers. The service's own
        // reason is not for the page.
        const bool shown = co_await context.blocking([&notifier, &arguments] {
          return notifier.show(arguments.title, arguments.body).has_value();
        });
        if (!shown) co_return core::command_error(messages::kRefused);
        co_return nullptr;
      });
}

auto permission_command(platform::CommandContext& context) {
  return platform::Command(
      "desktop_notification_permission", platform::MainWindowGate(context),
      [](PermissionArguments, std::string) -> boost::asio::awaitable<core::CommandOutcome> {
        co_return nlohmann::ordered_json(std::string(kGranted));
      });
}

}  // namespace

void bring_main_window_on_click(platform::Notifier& notifier, platform::CommandContext& context) {
  notifier.set_click_handler([&context] {
    context.main_thread.post([&shell = context.shell] {
      if (auto main_window = shell.find_window(kMainWindowLabel)) platform::bring_forward(shell, *main_window);
    });
  });
}

boost::asio::awaitable<core::CommandReply> desktop_notify(platform::CommandContext& context,
                                                          platform::Notifier& notifier,
                                                          platform::Invocation invocation) {
  return notify_command(context, notifier)(std::move(invocation));
}

boost::asio::awaitable<core::CommandReply> desktop_notification_permission(platform::CommandContext& context,
                                                                           platform::Invocation invocation) {
  return permission_command(context)(std::move(invocation));
}

void add_notification_commands(platform::CommandTable& table, platform::CommandContext& context,
                               platform::Notifier& notifier) {
  table.add(notify_command(context, notifier));
  table.add(permission_command(context));
}

}  // namespace palvony::notifications
