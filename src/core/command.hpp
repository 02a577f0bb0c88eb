// What a command answers across the script bridge: a JSON value, or one French sentence for the
// user (CommandError); and the bridge's own refusals (BridgeError), which never reach a body.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/expected.hpp"

namespace palvony::core {

// One short French sentence meant for the user; crosses the bridge as a JSON string.
struct CommandError {
  std::string message;
  bool operator==(const CommandError&) const = default;
};

// The shell's own refusal: unknown command, capability refusal, argument decoding. English.
struct BridgeError {
  std::string message;
  bool operator==(const BridgeError&) const = default;
};

// What a command's own body answers: its JSON result (written in its members' order) or its sentence.
using CommandOutcome = Expected<nlohmann::ordered_json, CommandError>;

// What a command task answers as a whole: its body's outcome, or the bridge's argument error when
// decoding failed before the body ran. Both rejections reach the page as a plain string.
using CommandRejection = std::variant<CommandError, BridgeError>;
using CommandReply = Expected<nlohmann::ordered_json, CommandRejection>;

inline CommandReply to_reply(CommandOutcome outcome) {
  if (outcome) return std::move(outcome).value();
  return Unexpected<CommandRejection>{std::move(outcome).error()};
}

inline Unexpected<CommandRejection> refused(BridgeError error) { return {std::move(error)}; }

// The text the page's promise is rejected with.
inline const std::string& rejection_text(const CommandRejection& rejection) {
  return std::visit([](const auto& error) -> const std::string& { return error.message; }, rejection);
}

inline Unexpected<CommandError> command_error(std::string_view message) {
  return {CommandError{std::string(message)}};
}

}  // namespace palvony::core
