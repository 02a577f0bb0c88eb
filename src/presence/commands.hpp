// The presence commands: desktop_scan (one scan with the current preferences) and
// desktop_presence (pairs the bridge with a token, or stops it).
//
//   presence::add_presence_commands(table, context, presence::PresenceServices{...});
#pragma once

#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/command.hpp"
#include "platform/command_context.hpp"
#include "platform/command_table.hpp"
#include "presence/presence_services.hpp"

namespace palvony::presence {

namespace asio = boost::asio;

// Adds desktop_scan and desktop_presence. `context` and what `services` borrows outlive the table.
void add_presence_commands(platform::CommandTable& table, platform::CommandContext& context,
                           PresenceServices services);

// The prefix, then 20 to 73 ASCII letters, digits, '-' or '_': 27 to 80 bytes in all.
bool is_presence_token(std::string_view token, std::string_view prefix);

}  // namespace palvony::presence
