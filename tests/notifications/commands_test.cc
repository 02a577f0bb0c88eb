#include "notifications/commands.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "fakes/fake_gate.hpp"
#include "fakes/fake_notifier.hpp"
#include "fakes/fake_shell.hpp"
#include "fakes/inline_main_thread.hpp"
#include "support/run_task.hpp"

namespace palvony::notifications {
namespace {

using nlohmann::json;
using testing::ShownNotification;

class NotificationCommands : public ::testing::Test {
 protected:
  core::CommandReply notify(json arguments, platform::WindowId caller) {
    return testing::run_task(io, desktop_notify(context, notifier, invocation("desktop_notify", std::move(arguments), caller)));
  }
  core::CommandReply permission(json arguments, platform::WindowId caller) {
    return testing::run_task(
        io, desktop_notification_permission(context, invocation("desktop_notification_permission", std::move(arguments), caller)));
  }
  platform::Invocation invocation(std::string command, json arguments, platform::WindowId caller) {
    return platform::Invocation{caller, shell.window_label(caller).value_or(""), std::move(command), std::move(arguments),
                                std::string(testing::FakeGate::kOrigin)};
  }
  static std::string outcome(const core::CommandReply& reply) {
    if (reply) return "";
    if (std::holds_alternative<core::BridgeError>(reply.error())) return "bridge: " + core::rejection_text(reply.error());
    return core::rejection_text(reply.error());
  }

  testing::FakeShell shell;
  testing::FakeNotifier notifier;
  testing::InlineMainThread main_thread;
  boost::asio::io_context io;
  boost::asio::thread_pool pool{1};
  testing::FakeGate gate{shell};
  platform::CommandContext context{shell, main_thread, io.get_executor(), pool, gate.check()};
  platform::WindowId main_window = shell.add_window("main", "https://palvony.app/app");
};

std::string letters(const std::string& letter, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += letter;
  return out;
}

TEST_F(NotificationCommands, LimitsAreCountedInBytes) {
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    const char* name;
    std::string title;
    std::string body;
    bool shown;
  };
  const Case cases[] = {
      {"title of 240 bytes", std::string(240, 't'), "corps", true},
      {"title of 241 bytes", std::string(241, 't'), "corps", false},
      {"body of 1500 bytes", "Titre", std::string(1500, 'b'), true},
      {"body of 1501 bytes", "Titre", std::string(1501, 'b'), false},
      {"title of 100 two-byte letters", letters(e_acute, 100), "corps", true},
      {"title of 130 two-byte letters", letters(e_acute, 130), "corps", false},
      {"body of 751 two-byte letters", "Titre", letters(e_acute, 751), false},
      {"empty body", "Titre", "", true},
      {"both empty", "", "", true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto before = notifier.attempts();
    auto reply = notify({{"title", test.title}, {"body", test.body}}, main_window);
    if (test.shown) {
      ASSERT_TRUE(reply) << outcome(reply);
      EXPECT_TRUE(reply->is_null());
      ASSERT_EQ(notifier.attempts(), before + 1);
      EXPECT_TRUE(notifier.shown().back() == (ShownNotification{test.title, test.body}));
    } else {
      EXPECT_EQ(outcome(reply), "Notification trop longue");
      EXPECT_EQ(notifier.attempts(), before);
    }
  }
}

TEST_F(NotificationCommands, ARefusedHandOverDropsTheServiceText) {
  notifier.refusal = "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.Notifications was not provided";
  EXPECT_EQ(outcome(notify({{"title", "Nouveau message"}, {"body", "Ana : salut"}}, main_window)),
            "Notifications refusées par le système");
  EXPECT_EQ(notifier.attempts(), 1);
}

TEST_F(NotificationCommands, TheGateComesAfterDecodingAndBeforeTheLimits) {
  const auto call_window = shell.add_window("overlay", "palvony://localhost/overlay.html");
  const auto off_service = shell.add_window("main", "https://accounts.palvony.app/login");
  for (auto caller : {call_window, off_service}) {
    EXPECT_EQ(outcome(notify({{"title", std::string(241, 't')}, {"body", "b"}}, caller)),
              "Commande réservée à l’application Palvony.");
    EXPECT_EQ(outcome(permission({{"request", true}}, caller)), "Commande réservée à l’application Palvony.");
  }
  shell.set_address(off_service, std::nullopt);
  EXPECT_EQ(outcome(notify({{"title", "t"}, {"body", "b"}}, off_service)), "Origine indisponible");
  EXPECT_EQ(notifier.attempts(), 0);
  EXPECT_EQ(gate.checked().size(), 5u);

  // Arguments that do not decode never reach the gate.
  EXPECT_EQ(outcome(notify({{"title", "t"}}, main_window)),
            "bridge: invalid args `body` for command `desktop_notify`: missing required key");
  EXPECT_EQ(outcome(notify({{"title", 1}, {"body", "b"}}, main_window)),
            "bridge: invalid args `title` for command `desktop_notify`: expected a string");
  EXPECT_EQ(outcome(permission(json::object(), main_window)),
            "bridge: invalid args `request` for command `desktop_notification_permission`: missing required key");
  EXPECT_EQ(gate.checked().size(), 5u);
  EXPECT_EQ(notifier.attempts(), 0);
}

TEST_F(NotificationCommands, ATextWithANulIsAnArgumentError) {
  const std::string nul_inside("a\0b", 3);
  EXPECT_EQ(outcome(notify({{"title", nul_inside}, {"body", "b"}}, main_window)),
            "bridge: invalid args `title` for command `desktop_notify`: contains a NUL character");
  EXPECT_EQ(outcome(notify({{"title", "t"}, {"body", std::string("\0", 1)}}, main_window)),
            "bridge: invalid args `body` for command `desktop_notify`: contains a NUL character");
  EXPECT_TRUE(gate.checked().empty());
  EXPECT_EQ(notifier.attempts(), 0);
}

TEST_F(NotificationCommands, PermissionIsGrantedWithoutAsking) {
  for (bool request : {true, false}) {
    SCOPED_TRACE(request);
    auto reply = permission({{"request", request}}, main_window);
    ASSERT_TRUE(reply) << outcome(reply);
    EXPECT_EQ(*reply, "granted");
  }
  EXPECT_EQ(notifier.attempts(), 0);
}

TEST_F(NotificationCommands, TheTableNamesBothCommands) {
  platform::CommandTable table;
  add_notification_commands(table, context, notifier);
  EXPECT_EQ(table.names(), (std::vector<std::string>{"desktop_notification_permission", "desktop_notify"}));
  auto reply = testing::run_task(io, (*table.find("desktop_notify"))(
                                         invocation("desktop_notify", {{"title", "Palvony"}, {"body", "Bonjour"}}, main_window)));
  ASSERT_TRUE(reply) << outcome(reply);
  EXPECT_TRUE(notifier.shown() == (std::vector<ShownNotification>{{"Palvony", "Bonjour"}}));
}

TEST_F(NotificationCommands, AClickBringsTheMainWindowForwardWithoutTellingItsPage) {
  EXPECT_FALSE(notifier.click());
  bring_main_window_on_click(notifier, context);
  shell.window(main_window)->minimised = true;
  shell.window(main_window)->visible = false;
  shell.calls.clear();
  ASSERT_TRUE(notifier.click());
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"show main", "unminimise main", "focus main"}));
  EXPECT_TRUE(shell.window(main_window)->visible);
  EXPECT_FALSE(shell.window(main_window)->minimised);
  EXPECT_TRUE(shell.window(main_window)->focused);
  EXPECT_TRUE(shell.window(main_window)->scripts.empty());
  EXPECT_TRUE(shell.events.empty());

  // With the main window gone a click does nothing; once the handler is ended nobody hears one.
  shell.close_window(main_window);
  shell.calls.clear();
  ASSERT_TRUE(notifier.click());
  EXPECT_TRUE(shell.calls.empty());
  notifier.set_click_handler({});
  EXPECT_FALSE(notifier.click());
}

}  // namespace
}  // namespace palvony::notifications
