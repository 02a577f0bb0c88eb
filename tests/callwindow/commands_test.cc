#include "callwindow/commands.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "fakes/fake_gate.hpp"
#include "fakes/fake_shell.hpp"
#include "fakes/inline_main_thread.hpp"
#include "support/run_task.hpp"

namespace palvony::callwindow {
namespace {

using nlohmann::json;
using testing::FakeGate;
using testing::FakeShell;

constexpr std::string_view kServicePage = "https://palvony.app/channels/42";

class CallWindowCommands : public ::testing::Test {
 protected:
  core::CommandReply run(std::string command, json arguments, platform::WindowId caller) {
    platform::Invocation invocation{caller, shell.window_label(caller).value_or(""), command, std::move(arguments),
                                    std::string(testing::FakeGate::kOrigin)};
    boost::asio::awaitable<core::CommandReply> (*body)(platform::CommandContext&, platform::Invocation) = nullptr;
    if (command == "desktop_overlay") body = desktop_overlay;
    if (command == "desktop_overlay_state") body = desktop_overlay_state;
    if (command == "desktop_overlay_action") body = desktop_overlay_action;
    if (command == "desktop_vr_overlay") body = desktop_vr_overlay;
    return testing::run_task(io, body(context, std::move(invocation)));
  }

  // The sentence a failed reply carries, or "" for a success; a bridge refusal is prefixed.
  static std::string outcome(const core::CommandReply& reply) {
    if (reply) return "";
    if (std::holds_alternative<core::BridgeError>(reply.error())) return "bridge: " + core::rejection_text(reply.error());
    return core::rejection_text(reply.error());
  }

  static void expect_null(const core::CommandReply& reply) {
    ASSERT_TRUE(reply) << outcome(reply);
    EXPECT_TRUE(reply->is_null());
  }

  platform::WindowId open_call_window() {
    expect_null(run("desktop_overlay", {{"enabled", true}}, main_window));
    return *shell.find_window("overlay");
  }

  FakeShell shell;
  testing::InlineMainThread main_thread;
  boost::asio::io_context io;
  boost::asio::thread_pool pool{1};
  FakeGate gate{shell};
  platform::CommandContext context{shell, main_thread, io.get_executor(), pool, gate.check()};
  platform::WindowId main_window = shell.add_window("main", std::string(kServicePage));
};

TEST_F(CallWindowCommands, OpenCreatesTheCallWindowOnceThenShowsAndHidesIt) {
  const auto overlay = open_call_window();
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"create overlay", "ignore_mouse overlay"}));
  const auto& options = shell.window(overlay)->options;
  EXPECT_EQ(options.label, "overlay");
  EXPECT_EQ(options.page, platform::PageKind::Local);
  EXPECT_EQ(options.address, "overlay.html");
  EXPECT_EQ(options.title, "Palvony · Vocal");
  EXPECT_EQ(options.inner_size, (platform::Size{360, 340}));
  EXPECT_EQ(options.minimum_size, (platform::Size{280, 220}));
  EXPECT_EQ(options.position, (platform::Point{20, 40}));
  EXPECT_TRUE(options.always_on_top);
  EXPECT_TRUE(options.decorations);
  EXPECT_TRUE(options.resizable);
  EXPECT_FALSE(options.focus_when_shown);
  EXPECT_FALSE(shell.window(overlay)->ignores_mouse);
  EXPECT_FALSE(shell.window(main_window)->focused && shell.window(overlay)->focused);

  shell.calls.clear();
  expect_null(run("desktop_overlay", {{"enabled", true}}, main_window));
  EXPECT_EQ(shell.window_count("overlay"), 1u);
  expect_null(run("desktop_overlay", {{"enabled", false}}, main_window));
  EXPECT_FALSE(shell.window(overlay)->visible);
  expect_null(run("desktop_overlay", {{"enabled", true}}, main_window));
  EXPECT_TRUE(shell.window(overlay)->visible);
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"show overlay", "hide overlay", "show overlay"}));
  EXPECT_EQ(shell.window_count("overlay"), 1u);
}

TEST_F(CallWindowCommands, HidingAnAbsentWindowCreatesNothing) {
  expect_null(run("desktop_overlay", {{"enabled", false}}, main_window));
  EXPECT_EQ(shell.window_count("overlay"), 0u);
  EXPECT_TRUE(shell.calls.empty());
}

TEST_F(CallWindowCommands, AClosedCallWindowIsCreatedAnew) {
  const auto first = open_call_window();
  shell.close_window(first);
  const auto second = open_call_window();
  EXPECT_NE(first, second);
  EXPECT_EQ(shell.window_count("overlay"), 1u);
}

TEST_F(CallWindowCommands, OpenAndHideFailuresHaveTheirSentences) {
  struct Case {
    const char* failing;
    bool window_exists;
    bool enabled;
    const char* message;
    std::size_t windows_after;
  };
  constexpr Case cases[] = {
      {"create", false, true, "Création de l’overlay impossible", 0},
      {"ignore_mouse", false, true, "Mode transparent aux clics indisponible", 1},
      {"show", true, true, "Affichage impossible", 1},
      {"hide", true, false, "Masquage impossible", 1},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.failing);
    if (auto existing = shell.find_window("overlay")) shell.close_window(*existing);
    if (test.window_exists) open_call_window();
    shell.failing = {test.failing};
    EXPECT_EQ(outcome(run("desktop_overlay", {{"enabled", test.enabled}}, main_window)), test.message);
    EXPECT_EQ(shell.window_count("overlay"), test.windows_after);
    shell.failing.clear();
  }
}

TEST_F(CallWindowCommands, TheGateRunsAfterDecodingAndBeforeAnything) {
  const auto sign_in = shell.add_window("auth-1", std::string(kServicePage));
  EXPECT_EQ(outcome(run("desktop_overlay", {{"enabled", true}}, sign_in)),
            "Commande réservée à l’application Palvony.");
  shell.set_address(main_window, "https://accounts.google.com/signin");
  EXPECT_EQ(outcome(run("desktop_overlay_state",
                        {{"state", {{"room", "a"}, {"muted", false}, {"deafened", false}, {"speakers", json::array()}}}},
                        main_window)),
            "Commande réservée à l’application Palvony.");
  EXPECT_EQ(shell.window_count("overlay"), 0u);
  EXPECT_TRUE(shell.events.empty());
  EXPECT_EQ(gate.checked(), (std::vector<platform::WindowId>{sign_in, main_window}));

  // Arguments that do not decode are the bridge's refusal; the gate is not asked.
  EXPECT_EQ(outcome(run("desktop_overlay", {{"enabled", "yes"}}, sign_in)),
            "bridge: invalid args `enabled` for command `desktop_overlay`: expected a boolean");
  EXPECT_EQ(outcome(run("desktop_vr_overlay", {{"enabled", true}}, sign_in)),
            "bridge: invalid args `hand` for command `desktop_vr_overlay`: missing required key");
  EXPECT_EQ(gate.checked().size(), 2u);
}

TEST_F(CallWindowCommands, StateReachesTheCallWindowsAsTheOverlayEvent) {
  open_call_window();
  expect_null(run("desktop_overlay_state",
                  {{"state", {{"room", "Salon"}, {"muted", true}, {"deafened", false}, {"speakers", {"Ana"}}}}},
                  main_window));
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0].label, "overlay");
  EXPECT_EQ(shell.events[0].event, "palvony:overlay");
  EXPECT_EQ(shell.events[0].payload,
            json::parse(R"({"room":"Salon","ping":null,"muted":true,"deafened":false,"speakers":["Ana"],"notice":null})"));

  // The array form, and no call window at all: still sent, still answered null.
  shell.close_window(*shell.find_window("overlay"));
  expect_null(run("desktop_overlay_state", {{"state", json::parse(R"(["",0,false,true,[],"Bienvenue"])")}}, main_window));
  ASSERT_EQ(shell.events.size(), 2u);
  EXPECT_EQ(shell.events[1].payload,
            json::parse(R"({"room":"","ping":0,"muted":false,"deafened":true,"speakers":[],"notice":"Bienvenue"})"));
}

TEST_F(CallWindowCommands, StateRefusals) {
  const json speakers13 = json(std::vector<std::string>(13, "Ana"));
  struct Case {
    const char* name;
    json state;
    const char* message;
  };
  const Case cases[] = {
      {"room of 241 bytes",
       {{"room", std::string(241, 'r')}, {"muted", false}, {"deafened", false}, {"speakers", json::array()}},
       "État trop volumineux"},
      {"13 speakers", {{"room", "a"}, {"muted", false}, {"deafened", false}, {"speakers", speakers13}},
       "État trop volumineux"},
      {"notice of 1001 bytes",
       {{"room", "a"}, {"muted", false}, {"deafened", false}, {"speakers", json::array()},
        {"notice", std::string(1001, 'n')}},
       "État trop volumineux"},
      {"extra key",
       {{"room", "a"}, {"muted", false}, {"deafened", false}, {"speakers", json::array()}, {"volume", 1}},
       "bridge: invalid args `state` for command `desktop_overlay_state`: unknown key `volume`"},
      {"no speakers", {{"room", "a"}, {"muted", false}, {"deafened", false}},
       "bridge: invalid args `state` for command `desktop_overlay_state`: `speakers` is missing"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(outcome(run("desktop_overlay_state", {{"state", test.state}}, main_window)), test.message);
  }
  EXPECT_TRUE(shell.events.empty());
  // The two bridge refusals never reached the gate.
  EXPECT_EQ(gate.checked().size(), 3u);

  shell.failing = {"emit"};
  EXPECT_EQ(outcome(run("desktop_overlay_state",
                        {{"state", {{"room", "a"}, {"muted", false}, {"deafened", false}, {"speakers", json::array()}}}},
                        main_window)),
            "Overlay indisponible");
}

TEST_F(CallWindowCommands, ActionsFromTheCallWindowReachTheMainPage) {
  const auto overlay = open_call_window();
  for (const char* action : {"mute", "deafen", "hangup"}) {
    SCOPED_TRACE(action);
    expect_null(run("desktop_overlay_action", {{"action", action}}, overlay));
  }
  EXPECT_EQ(shell.window(main_window)->scripts,
            (std::vector<std::string>{
                R"(window.dispatchEvent(new CustomEvent('palvony:call-window-action',{detail:{"action":"mute"}})))",
                R"(window.dispatchEvent(new CustomEvent('palvony:call-window-action',{detail:{"action":"deafen"}})))",
                R"(window.dispatchEvent(new CustomEvent('palvony:call-window-action',{detail:{"action":"hangup"}})))",
            }));
  // The gate was applied to the main window, never to the caller.
  EXPECT_EQ(gate.checked(), (std::vector<platform::WindowId>{main_window, main_window, main_window, main_window}));
}

TEST_F(CallWindowCommands, OpenBringsTheMainWindowBackWithoutAnEvent) {
  const auto overlay = open_call_window();
  shell.window(main_window)->minimised = true;
  shell.window(main_window)->visible = false;
  shell.calls.clear();
  expect_null(run("desktop_overlay_action", {{"action", "open"}}, overlay));
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"show main", "unminimise main", "focus main"}));
  EXPECT_TRUE(shell.window(main_window)->visible);
  EXPECT_FALSE(shell.window(main_window)->minimised);
  EXPECT_TRUE(shell.window(main_window)->focused);
  EXPECT_TRUE(shell.window(main_window)->scripts.empty());

  // A failed step does not stop the next ones, nor fail the command.
  shell.calls.clear();
  shell.failing = {"show", "unminimise"};
  expect_null(run("desktop_overlay_action", {{"action", "open"}}, overlay));
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"show main", "unminimise main", "focus main"}));
}

TEST_F(CallWindowCommands, ActionRefusals) {
  const auto overlay = open_call_window();
  const auto remote_overlay = shell.add_window("overlay", std::string(kServicePage));
  const auto unreadable = shell.add_window("overlay", std::nullopt);
  const auto lookalike = shell.add_window("overlay", "https://palvony.app/overlay.html");
  const auto gate_calls = gate.checked().size();
  struct Case {
    const char* name;
    platform::WindowId caller;
    const char* action;
    const char* message;
  };
  const Case cases[] = {
      {"from the main window", main_window, "mute", "Action vocale non autorisée"},
      {"unknown action", overlay, "close", "Action vocale non autorisée"},
      {"action with a capital", overlay, "Mute", "Action vocale non autorisée"},
      {"action with a space", overlay, "mute ", "Action vocale non autorisée"},
      {"remote page in a window labelled overlay", remote_overlay, "mute", "Action vocale non autorisée"},
      {"service page named like the call window's", lookalike, "open", "Action vocale non autorisée"},
      {"caller's address unreadable", unreadable, "mute", "Origine indisponible"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(outcome(run("desktop_overlay_action", {{"action", test.action}}, test.caller)), test.message);
  }
  EXPECT_EQ(gate.checked().size(), gate_calls);
  EXPECT_TRUE(shell.window(main_window)->scripts.empty());

  EXPECT_EQ(outcome(run("desktop_overlay_action", {{"action", 3}}, overlay)),
            "bridge: invalid args `action` for command `desktop_overlay_action`: expected a string");
}

TEST_F(CallWindowCommands, ActionsNeedTheMainWindowOnTheService) {
  const auto overlay = open_call_window();
  shell.set_address(main_window, "https://accounts.google.com/o/oauth2");
  shell.calls.clear();
  for (const char* action : {"mute", "open"}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(outcome(run("desktop_overlay_action", {{"action", action}}, overlay)),
              "Commande réservée à l’application Palvony.");
  }
  EXPECT_TRUE(shell.window(main_window)->scripts.empty());
  EXPECT_TRUE(shell.calls.empty());

  shell.set_address(main_window, std::string(kServicePage));
  shell.failing = {"evaluate"};
  EXPECT_EQ(outcome(run("desktop_overlay_action", {{"action", "hangup"}}, overlay)), "Action impossible");

  shell.close_window(main_window);
  EXPECT_EQ(outcome(run("desktop_overlay_action", {{"action", "mute"}}, overlay)), "Application indisponible");
}

TEST_F(CallWindowCommands, VrOverlayIsNotOfferedHere) {
  struct Case {
    const char* hand;
    bool enabled;
    const char* message;
  };
  constexpr Case cases[] = {
      {"left", true, "L’overlay SteamVR intégré est actuellement disponible sur Windows."},
      {"right", false, "L’overlay SteamVR intégré est actuellement disponible sur Windows."},
      {"Left", true, "Poignet invalide"},
      {"", true, "Poignet invalide"},
      {"both", false, "Poignet invalide"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.hand);
    EXPECT_EQ(outcome(run("desktop_vr_overlay", {{"enabled", test.enabled}, {"hand", test.hand}}, main_window)),
              test.message);
  }
  const auto overlay = open_call_window();
  EXPECT_EQ(outcome(run("desktop_vr_overlay", {{"enabled", true}, {"hand", "Left"}}, overlay)),
            "Commande réservée à l’application Palvony.");
}

TEST_F(CallWindowCommands, TheTableNamesTheFourCommands) {
  platform::CommandTable table;
  add_callwindow_commands(table, context);
  EXPECT_EQ(table.names(), (std::vector<std::string>{"desktop_overlay", "desktop_overlay_action",
                                                     "desktop_overlay_state", "desktop_vr_overlay"}));
  const auto* vr = table.find("desktop_vr_overlay");
  ASSERT_NE(vr, nullptr);
  auto reply = testing::run_task(io, (*vr)(platform::Invocation{main_window, "main", "desktop_vr_overlay",
                                                                  {{"enabled", false}, {"hand", "right"}},
                                                                  std::string(FakeGate::kOrigin)}));
  EXPECT_EQ(outcome(reply), "L’overlay SteamVR intégré est actuellement disponible sur Windows.");
}

}  // namespace
}  // namespace palvony::callwindow
