#include "app/application.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>

#include <gtest/gtest.h>

#include "app/capabilities.hpp"
#include "app/desktop_info.hpp"
#include "core/url.hpp"
#include "fakes/fake_hotkeys.hpp"
#include "fakes/fake_notifier.hpp"
#include "fakes/fake_processes.hpp"
#include "fakes/fake_shell.hpp"
#include "fakes/inline_main_thread.hpp"

namespace palvony::app {
namespace {

using platform::BridgeReply;

class ApplicationTest : public ::testing::Test {
 protected:
  ApplicationTest()
      : runtime(main_thread),
        application(shell, main_thread, runtime,
                    {.notifier = notifier,
                     .hotkeys = hotkeys,
                     .processes = processes,
                     .make_http_client = [](platform::HttpClientOptions)
                         -> core::Expected<std::unique_ptr<platform::HttpClient>, std::string> {
                       return core::unexpected(std::string("no network in this test"));
                     }}) {
    application.install();
  }

  // Invokes a command through the shell's command handler as the bridge does; answers the reply,
  // or none when the shell itself must reject the name.
  std::optional<BridgeReply> invoke(platform::WindowId window, const std::string& command,
                                    nlohmann::json arguments = nlohmann::json::object(),
                                    std::optional<std::string> caller_origin = std::nullopt) {
    auto promise = std::make_shared<std::promise<BridgeReply>>();
    auto answer = promise->get_future();
    // The calling document is the page the window shows when the call is made.
    const auto address = shell.current_address(window);
    const auto url = address ? core::parse_url(*address) : std::nullopt;
    platform::Invocation invocation{window, shell.window_label(window).value_or(""), command, std::move(arguments),
                                    caller_origin.value_or(url ? url->origin() : std::string("null"))};
    const bool known = shell.command_handler(std::move(invocation),
                                             [promise](BridgeReply reply) { promise->set_value(std::move(reply)); });
    if (!known) return std::nullopt;
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "no reply";
      return std::nullopt;
    }
    return answer.get();
  }

  testing::FakeShell shell;
  testing::InlineMainThread main_thread;
  testing::FakeNotifier notifier;
  testing::FakeHotkeys hotkeys;
  testing::FakeProcesses processes;
  platform::Runtime runtime;
  Application application;
};

TEST_F(ApplicationTest, StartOpensTheMainWindowOnTheService) {
  ASSERT_TRUE(application.start().has_value());
  ASSERT_NE(application.state(), nullptr);
  EXPECT_EQ(application.state()->presence_generation.current(), 0u);
  auto* main = shell.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->options.address, "https://palvony.app");
  EXPECT_EQ(main->options.page, platform::PageKind::Remote);
  EXPECT_EQ(main->options.title, "Palvony");
  EXPECT_EQ(main->options.inner_size, (platform::Size{1200, 800}));
  EXPECT_EQ(main->options.minimum_size, (platform::Size{380, 550}));
  EXPECT_NE(main->options.top_frame_script.find(R"(["https://palvony.app","https://www.palvony.app"])"),
            std::string::npos);
  EXPECT_NE(main->options.top_frame_script.find("protocol: 1"), std::string::npos);
  EXPECT_TRUE(main->options.navigation_handler("https://github.com/login"));
  EXPECT_FALSE(main->options.navigation_handler("https://example.com/"));
}

TEST_F(ApplicationTest, TheTableHoldsTheFourteenCommands) {
  ASSERT_TRUE(application.start().has_value());
  auto expected = command_names();
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(application.commands().names(), expected);
}

TEST_F(ApplicationTest, StartLoadsThePreferencesAndRegistersTheirShortcuts) {
  const auto folder = std::filesystem::path(::testing::TempDir()) / "palvony-app-start";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  {
    std::ofstream file(folder / "preferences.json");
    file << R"({"shortcuts":true,"presence":true})";
  }
  shell.config_folder = folder;
  ASSERT_TRUE(application.start().has_value());
  const auto loaded = application.state()->preferences.copy();
  EXPECT_TRUE(loaded.shortcuts);
  EXPECT_TRUE(loaded.presence);
  EXPECT_EQ(loaded.ptt, "Control+Shift+Space");
  EXPECT_EQ(hotkeys.registrations.size(), 3u);
  std::filesystem::remove_all(folder);
}

TEST_F(ApplicationTest, CorruptPreferencesStartWithDefaultsAndStayUntouched) {
  const auto folder = std::filesystem::path(::testing::TempDir()) / "palvony-app-corrupt";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string corrupt = R"({"shortcuts":true,)";
  {
    std::ofstream file(folder / "preferences.json");
    file << corrupt;
  }
  shell.config_folder = folder;
  ASSERT_TRUE(application.start().has_value());
  EXPECT_EQ(application.state()->preferences.copy(), preferences::Preferences{});
  EXPECT_TRUE(hotkeys.registrations.empty());
  std::ifstream file(folder / "preferences.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), corrupt);
  std::filesystem::remove_all(folder);
}

TEST_F(ApplicationTest, FailingMainWindowFailsStart) {
  shell.failing.insert("create");
  auto started = application.start();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "create failed");
}

TEST_F(ApplicationTest, DesktopInfoAnswersTheServiceOnly) {
  ASSERT_TRUE(application.start().has_value());
  const auto main = *shell.find_window("main");

  auto reply = invoke(main, "desktop_info");
  ASSERT_TRUE(reply.has_value());
  ASSERT_TRUE(reply->resolved);
  EXPECT_EQ(reply->value.dump(),
            std::string(R"({"protocol":1,"version":"0.1.1","platform":"linux","arch":")") + build_settings().arch.data() +
                R"(","capabilities":{"processes":true,"globalShortcuts":true,"overlay":true,"vr":false,"relay":true,"notifications":true}})");

  shell.set_address(main, "https://www.palvony.app/x");
  EXPECT_TRUE(invoke(main, "desktop_info")->resolved);

  for (const char* address : {"https://accounts.palvony.app/", "https://palvony.app:8443/"}) {
    SCOPED_TRACE(address);
    shell.set_address(main, address);
    auto refused = invoke(main, "desktop_info");
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(refused->resolved);
    EXPECT_EQ(refused->error, "Commande réservée à l’application Palvony.");
  }

  const auto overlay = shell.add_window("overlay", "palvony://localhost/overlay.html");
  EXPECT_EQ(invoke(overlay, "desktop_info")->error, "Commande réservée à l’application Palvony.");
}

TEST_F(ApplicationTest, CallsFromAnotherDocumentThanThePageShownAreRefused) {
  ASSERT_TRUE(application.start().has_value());
  const auto main = *shell.find_window("main");
  // The call was made by a page of one admitted origin, but the window has moved on since.
  for (const char* caller : {"https://www.palvony.app", "https://localhost:8443", "null"}) {
    SCOPED_TRACE(caller);
    auto refused = invoke(main, "desktop_info", nlohmann::json::object(), caller);
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(refused->resolved);
    EXPECT_EQ(refused->error, "Commande réservée à l’application Palvony.");
  }
  EXPECT_TRUE(invoke(main, "desktop_info", nlohmann::json::object(), "https://palvony.app")->resolved);
}

TEST_F(ApplicationTest, UnknownNamesAreLeftToTheShell) {
  ASSERT_TRUE(application.start().has_value());
  const auto main = *shell.find_window("main");
  for (const char* name : {"desktop_unknown", "Desktop_info", "DESKTOP_INFO", "desktop_info ", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(invoke(main, name).has_value());
  }
}

TEST_F(ApplicationTest, SignInWindows) {
  ASSERT_TRUE(application.start().has_value());
  const std::regex label("auth-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

  auto first = application.open_sign_in_window({"https://accounts.google.com/o/oauth2/auth", {7}});
  auto second = application.open_sign_in_window({"about:blank", {8}});
  ASSERT_TRUE(first && second);
  const auto* window = shell.window(*first);
  EXPECT_TRUE(std::regex_match(window->options.label, label)) << window->options.label;
  EXPECT_NE(window->options.label, shell.window(*second)->options.label);
  EXPECT_EQ(window->options.title, "Connexion · Palvony");
  EXPECT_EQ(window->options.inner_size, (platform::Size{520, 720}));
  ASSERT_TRUE(window->options.popup.has_value());
  EXPECT_EQ(window->options.popup->token, 7u);
  EXPECT_TRUE(window->options.navigation_handler("about:blank"));
  EXPECT_TRUE(window->options.navigation_handler("https://github.com/session"));
  EXPECT_FALSE(window->options.navigation_handler("https://example.com/"));
  EXPECT_FALSE(window->options.new_window_handler);

  for (const char* refused : {"https://example.com/", "https://github.com:8443/", "http://github.com/", "about:srcdoc"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(application.open_sign_in_window({refused, {9}}).has_value());
  }
  shell.failing.insert("create");
  EXPECT_FALSE(application.open_sign_in_window({"https://github.com/", {10}}).has_value());

  // A sign-in window may call nothing, even on the service's origin: the gate refuses its label.
  shell.failing.clear();
  auto on_service = application.open_sign_in_window({"https://palvony.app/login", {11}});
  ASSERT_TRUE(on_service);
  EXPECT_EQ(invoke(*on_service, "desktop_info")->error, "Commande réservée à l’application Palvony.");
}

TEST_F(ApplicationTest, ClosingTheMainWindowExitsWithZero) {
  ASSERT_TRUE(application.start().has_value());
  const auto overlay = shell.add_window("overlay", "palvony://localhost/overlay.html");
  shell.window_event_handler(overlay, "overlay", platform::WindowEvent::CloseRequested);
  EXPECT_FALSE(shell.exit_status.has_value());
  shell.window_event_handler(*shell.find_window("main"), "main", platform::WindowEvent::CloseRequested);
  EXPECT_EQ(shell.exit_status, 0);
}

TEST_F(ApplicationTest, SecondLaunchShowsAndFocusesTheMainWindow) {
  shell.second_launch_handler();  // no main window yet: nothing happens
  EXPECT_TRUE(shell.calls.empty());
  ASSERT_TRUE(application.start().has_value());
  const auto main = *shell.find_window("main");
  ASSERT_TRUE(shell.hide(main).has_value());
  shell.window(main)->focused = false;
  shell.calls.clear();
  shell.second_launch_handler();
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"show main", "focus main"}));
  EXPECT_TRUE(shell.window(main)->visible);
  EXPECT_TRUE(shell.window(main)->focused);
  EXPECT_EQ(shell.window_count("main"), 1u);
}

TEST_F(ApplicationTest, FailedServiceLoadShowsTheOfflinePage) {
  ASSERT_TRUE(application.start().has_value());
  const auto main = *shell.find_window("main");
  shell.window(main)->options.load_failed_handler("https://palvony.app/", "tls");
  EXPECT_EQ(shell.current_address(main),
            "palvony://localhost/offline.html?target=https%3A%2F%2Fpalvony.app"
            "&reason=La%20connexion%20s%C3%A9curis%C3%A9e%20avec%20Palvony%20a%20%C3%A9chou%C3%A9.&attempt=1");
  // The offline page's own retry fails again: the next wait is longer.
  shell.window(main)->options.load_failed_handler("https://palvony.app/", "dns");
  EXPECT_NE(shell.current_address(main)->find("&attempt=2"), std::string::npos);
  // No command answers the offline page.
  EXPECT_EQ(invoke(main, "desktop_info")->error, "Commande réservée à l’application Palvony.");
}

}  // namespace
}  // namespace palvony::app

namespace palvony::app {
namespace {

TEST(NativeMarker, SaysWhereTheShortcutKeysComeFrom) {
  const std::pair<ShortcutKeys, std::string_view> cases[] = {
      {ShortcutKeys::X11Grabs, R"(value: "x11",)"},
      {ShortcutKeys::Portal, R"(value: "portal",)"},
      {ShortcutKeys::DesktopBindings, R"(value: "desktop",)"},
  };
  for (const auto& [keys, value] : cases) {
    SCOPED_TRACE(std::string(value));
    const auto script = native_marker_script(build_settings(), keys);
    const auto property = script.find("'__PALVONY_SHORTCUT_KEYS__'");
    ASSERT_NE(property, std::string::npos);
    EXPECT_EQ(script.find(value, property), script.find("value: ", property));
    // The marker itself keeps its one member.
    EXPECT_NE(script.find("Object.freeze({ protocol: 1 })"), std::string::npos);
  }
}

}  // namespace
}  // namespace palvony::app
