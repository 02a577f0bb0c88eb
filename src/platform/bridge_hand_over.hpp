// The last steps of a bridge call that both shells share: the permission a call needs, and its
// hand-over to the program's command handler.
#pragma once

#include <optional>
#include <string>

#include "core/guarded.hpp"
#include "platform/bridge_protocol.hpp"
#include "platform/capabilities.hpp"
#include "platform/shell.hpp"

namespace palvony::platform::bridge {

// The permission that admits a call: the shell's own for listening, the command's for an invoke.
inline std::string permission_for(CallKind kind, std::string_view name) {
  switch (kind) {
    case CallKind::Listen:
      return std::string(kListenPermission);
    case CallKind::Unlisten:
      return std::string(kUnlistenPermission);
    case CallKind::Invoke:
      break;
  }
  return allow_permission(name);
}

// Hands an admitted invoke to `handler`; a handler that knows no such command, that throws, or
// that there is none of, is answered with the shell's own refusal.
inline void hand_over(const CommandHandler& handler, Invocation invocation, const ReplyFunction& reply) {
  if (!handler) {
    reply(BridgeReply{false, nullptr, std::string(kUnknownCommand)});
    return;
  }
  const auto known = core::guarded([&] { return std::optional<bool>(handler(std::move(invocation), reply)); },
                                   std::optional<bool>{});
  if (!known) {
    reply(BridgeReply{false, nullptr, std::string(kCommandFailedToStart)});
  } else if (!*known) {
    reply(BridgeReply{false, nullptr, std::string(kUnknownCommand)});
  }
}

}  // namespace palvony::platform::bridge
