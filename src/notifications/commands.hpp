// Desktop notifications on the service page's behalf: desktop_notify shows one, and
// desktop_notification_permission tells the page that it may; a click on one brings the app.
//
//   notifications::add_notification_commands(table, context, notifier);
#pragma once

#include <cstddef>

#include <boost/asio/awaitable.hpp>

#include "core/command.hpp"
#include "platform/command_context.hpp"
#include "platform/command_table.hpp"
#include "platform/notifier.hpp"

namespace palvony::notifications {

// Byte limits of the UTF-8 texts.
inline constexpr std::size_t kMaxTitleBytes = 240;
inline constexpr std::size_t kMaxBodyBytes = 1500;

// Adds desktop_notify and desktop_notification_permission. `context` and `notifier` must outlive
// `table`.
void add_notification_commands(platform::CommandTable& table, platform::CommandContext& context,
                               platform::Notifier& notifier);

// From now on a click on one of the notifications brings the main window forward (shown,
// un-minimised, focused); its page is told nothing. `context` must outlive the handler, which
// `notifier.set_click_handler({})` ends.
void bring_main_window_on_click(platform::Notifier& notifier, platform::CommandContext& context);

boost::asio::awaitable<core::CommandReply> desktop_notify(platform::CommandContext& context,
                                                          platform::Notifier& notifier,
                                                          platform::Invocation invocation);
boost::asio::awaitable<core::CommandReply> desktop_notification_permission(platform::CommandContext& context,
                                                                           platform::Invocation invocation);

}  // namespace palvony::notifications
