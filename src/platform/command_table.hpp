// The command table: names mapped to the task that answers them. The shell's command handler
// looks a name up here (exact bytes) and runs the command as its own task.
//
// A command is registered with its gate, so that none can run its body without one. The task
// decodes the arguments (a failure is the bridge's own error), runs the gate on them (a refusal
// is the gate's sentence), and only then the body, which receives the decoded arguments and what
// the gate admitted:
//
//   struct NotifyArguments {
//     std::string title;
//     static core::Expected<NotifyArguments, core::BridgeError> decode(const core::Arguments& arguments);
//   };
//   table.add("desktop_notify", platform::MainWindowGate(context),
//             [](NotifyArguments arguments, std::string origin) -> asio::awaitable<core::CommandOutcome> {
//               co_return nullptr;
//             });
#pragma once

#include <concepts>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/arguments.hpp"
#include "core/command.hpp"
#include "platform/command_context.hpp"
#include "platform/shell.hpp"

namespace palvony::platform {

namespace asio = boost::asio;

using CommandFunction = std::function<asio::awaitable<core::CommandReply>(Invocation)>;

// A command whose page passes no arguments: whatever it passed is not read.
struct NoArguments {
  static core::Expected<NoArguments, core::BridgeError> decode(const core::Arguments&) { return NoArguments{}; }
};

template <typename Arguments>
concept CommandArguments = requires(const core::Arguments& json) {
  { Arguments::decode(json) } -> std::same_as<core::Expected<Arguments, core::BridgeError>>;
};

// A gate answers, for an invocation and its decoded arguments, what it admitted (handed to the
// body) or the sentence that refuses the call.
template <typename Gate, typename Arguments>
concept CommandGate = requires(const Gate& gate, const Invocation& invocation, const Arguments& arguments) {
  typename Gate::Admission;
  {
    gate.admit(invocation, arguments)
  } -> std::same_as<asio::awaitable<core::Expected<typename Gate::Admission, core::CommandError>>>;
};

// The gate of the page's commands: the caller's own window must be the main window on the
// service's origin. It admits that origin, where the command's requests go.
struct MainWindowGate {
  using Admission = std::string;
  explicit MainWindowGate(CommandContext& context) : m_context(&context) {}

  template <typename Arguments>
  asio::awaitable<AdmittedOrigin> admit(const Invocation& invocation, const Arguments&) const {
    return m_context->check_origin(invocation.window, invocation.origin);
  }

 private:
  CommandContext* m_context;
};

namespace detail {

// The arguments type a body takes first, read off its call operator.
template <typename Call>
struct BodyArguments;
template <typename Class, typename Result, typename Arguments, typename Admission>
struct BodyArguments<Result (Class::*)(Arguments, Admission) const> {
  using type = std::remove_cvref_t<Arguments>;
};

}  // namespace detail

template <typename Body>
using BodyArgumentsOf = typename detail::BodyArguments<decltype(&Body::operator())>::type;

// A body taking arguments it can decode and what `Gate` admits for them.
template <typename Body, typename Gate>
concept GatedBody = CommandArguments<BodyArgumentsOf<Body>> && CommandGate<Gate, BodyArgumentsOf<Body>>;

// Gate and body are taken by value: the task owns its copies, whatever becomes of the caller's.
template <typename Gate, GatedBody<Gate> Body>
asio::awaitable<core::CommandReply> run_command(std::string name, Gate gate, Body body, Invocation invocation) {
  using Arguments = BodyArgumentsOf<Body>;
  auto arguments = Arguments::decode(core::Arguments(invocation.arguments, name));
  if (!arguments) co_return core::refused(std::move(arguments).error());
  auto admitted = co_await gate.admit(invocation, *arguments);
  if (!admitted) co_return core::unexpected(std::move(admitted).error());
  auto answer = body(std::move(arguments).value(), std::move(admitted).value());
  co_return core::to_reply(co_await std::move(answer));
}

// One command: its name, its gate and its body, runnable on an invocation.
template <typename Gate, GatedBody<Gate> Body>
class Command {
 public:
  Command(std::string name, Gate gate, Body body)
      : m_name(std::move(name)), m_gate(std::move(gate)), m_body(std::move(body)) {}

  const std::string& name() const { return m_name; }

  asio::awaitable<core::CommandReply> operator()(Invocation invocation) const {
    return run_command(m_name, m_gate, m_body, std::move(invocation));
  }

 private:
  std::string m_name;
  Gate m_gate;
  Body m_body;
};

class CommandTable {
 public:
  template <typename Gate, GatedBody<Gate> Body>
  void add(std::string name, Gate gate, Body body) {
    add(Command<Gate, Body>(std::move(name), std::move(gate), std::move(body)));
  }

  template <typename Gate, typename Body>
  void add(Command<Gate, Body> command) {
    std::string name = command.name();
    m_commands[std::move(name)] = std::move(command);
  }

  const CommandFunction* find(std::string_view name) const {
    auto it = m_commands.find(name);
    return it == m_commands.end() ? nullptr : &it->second;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, function] : m_commands) out.push_back(name);
    return out;
  }

 private:
  std::map<std::string, CommandFunction, std::less<>> m_commands;
};

}  // namespace palvony::platform
