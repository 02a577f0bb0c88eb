#include "app/dispatcher.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "platform/command_table.hpp"

namespace palvony::app {
namespace {

namespace asio = boost::asio;

struct EchoArguments {
  std::string text;

  static core::Expected<EchoArguments, core::BridgeError> decode(const core::Arguments& arguments) {
    auto text = arguments.text("text");
    if (!text) return core::unexpected(std::move(text).error());
    return EchoArguments{std::move(*text)};
  }
};

// What one dispatch went through, in order.
struct Trace {
  std::vector<std::string> steps;
};

// Admits the number 7, or refuses with `refusal`; sees the decoded arguments.
struct RecordingGate {
  using Admission = int;
  Trace* trace;
  std::optional<std::string> refusal;

  asio::awaitable<core::Expected<int, core::CommandError>> admit(const platform::Invocation& invocation,
                                                                 const EchoArguments& arguments) const {
    trace->steps.push_back("gate " + invocation.label + " " + arguments.text);
    if (refusal) co_return core::command_error(*refusal);
    co_return 7;
  }
};

auto echo_body(Trace& trace) {
  return [&trace](EchoArguments arguments, int admitted) -> asio::awaitable<core::CommandOutcome> {
    trace.steps.push_back("body " + arguments.text + " " + std::to_string(admitted));
    if (arguments.text == "fail") co_return core::command_error("Échec voulu");
    co_return nlohmann::ordered_json(arguments.text + "!");
  };
}

// Dispatches `arguments` to "desktop_echo" and runs the task to its reply.
std::optional<platform::BridgeReply> dispatch(const platform::CommandTable& table, nlohmann::json arguments) {
  asio::io_context io;
  std::optional<platform::BridgeReply> answer;
  const bool known = dispatch_command(table, io.get_executor(),
                                      platform::Invocation{.window = 1,
                                                           .label = "main",
                                                           .command = "desktop_echo",
                                                           .arguments = std::move(arguments),
                                                           .origin = "https://palvony.app"},
                                      [&answer](platform::BridgeReply reply) { answer = std::move(reply); });
  EXPECT_TRUE(known);
  io.run_for(std::chrono::seconds(10));
  return answer;
}

TEST(DispatchCommand, ArgumentsThenGateThenBody) {
  struct Case {
    const char* name;
    nlohmann::json arguments;
    std::optional<std::string> refusal;
    bool resolved;
    nlohmann::ordered_json value;
    std::string error;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"admitted", {{"text", "salut"}}, std::nullopt, true, "salut!", "", {"gate main salut", "body salut 7"}},
      {"the body's own sentence", {{"text", "fail"}}, std::nullopt, false, nullptr, "Échec voulu",
       {"gate main fail", "body fail 7"}},
      {"refused by the gate", {{"text", "salut"}}, "Commande refusée", false, nullptr, "Commande refusée",
       {"gate main salut"}},
      {"ill-typed, gate not run", {{"text", 3}}, std::nullopt, false, nullptr,
       "invalid args `text` for command `desktop_echo`: expected a string", {}},
      {"missing, gate not run even when it would refuse", nlohmann::json::object(), "Commande refusée", false,
       nullptr, "invalid args `text` for command `desktop_echo`: missing required key", {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Trace trace;
    platform::CommandTable table;
    table.add("desktop_echo", RecordingGate{&trace, test.refusal}, echo_body(trace));
    const auto reply = dispatch(table, test.arguments);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->resolved, test.resolved);
    EXPECT_EQ(reply->value, test.value);
    EXPECT_EQ(reply->error, test.error);
    EXPECT_EQ(trace.steps, test.steps);
  }
}

TEST(DispatchCommand, UnknownNamesAreLeftToTheShell) {
  Trace trace;
  platform::CommandTable table;
  table.add("desktop_echo", RecordingGate{&trace, std::nullopt}, echo_body(trace));
  asio::io_context io;
  for (const char* name : {"desktop_Echo", "desktop_echo ", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(dispatch_command(table, io.get_executor(),
                                  platform::Invocation{.window = 1, .label = "main", .command = name},
                                  [](platform::BridgeReply) { ADD_FAILURE() << "answered"; }));
  }
  EXPECT_EQ(io.run_for(std::chrono::milliseconds(1)), 0u);
  EXPECT_TRUE(trace.steps.empty());
}

// A command goes into the table only with a gate that fits its arguments.
template <typename... Parts>
concept Registrable = requires(platform::CommandTable& table, Parts... parts) { table.add(std::string(), parts...); };

using EchoBody = decltype(echo_body(std::declval<Trace&>()));
using BareFunction = platform::CommandFunction;

struct TextGate {
  using Admission = int;
  asio::awaitable<core::Expected<int, core::CommandError>> admit(const platform::Invocation&,
                                                                 const std::string&) const;
};

static_assert(Registrable<RecordingGate, EchoBody>);
static_assert(!Registrable<EchoBody>, "a body without a gate");
static_assert(!Registrable<BareFunction>, "a bare task that would run no gate");
static_assert(!Registrable<int, EchoBody>, "something that is not a gate");
static_assert(!Registrable<TextGate, EchoBody>, "a gate for other arguments");
static_assert(!Registrable<platform::MainWindowGate, BareFunction>, "a task that decodes its own arguments");

}  // namespace
}  // namespace palvony::app
