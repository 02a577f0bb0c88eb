// The portal hot-key service against the real xdg-desktop-portal frontend, on the private bus of
// run-on-private-session.sh, with the desktop backend fake_global_shortcuts.py behind it; the
// shortcuts are registered as desktop_configure registers them, and their key events are the
// page events they become.
#include "platform/portal/portal_hotkey_service.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_shell.hpp"
#include "platform/portal/portal_test_stack.hpp"
#include "preferences/messages.hpp"
#include "preferences/shortcuts.hpp"
#include "fakes/shortcut_events.hpp"

namespace palvony::platform::portal {
namespace {

using testing::kPttPressed;
using testing::kPttReleased;
using testing::kMutePressed;
using testing::kDeafenPressed;

using namespace std::chrono_literals;
using testing::PortalStack;
using testing::pump_for;
using testing::pump_until;

constexpr char kFakeName[] = "org.freedesktop.impl.portal.desktop.fake";
constexpr char kToken[] = "palvony_test";

// What the backend is asked for the three default shortcuts.
const std::string kDefaultShortcuts =
    "ptt=CTRL+SHIFT+space|Appuyer pour parler,mute=CTRL+SHIFT+m|Couper ou rétablir le micro,"
    "deafen=CTRL+SHIFT+d|Couper ou rétablir le son";

PortalStack::Backend fake_backend() {
  return {.argv = {"/usr/bin/python3", PALVONY_FAKE_PORTAL_BACKEND},
          .backend_name = kFakeName,
          .portal_file = "fake.portal",
          .portal_text = "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.fake\n"
                         "Interfaces=org.freedesktop.impl.portal.GlobalShortcuts;\nUseIn=fake\n"};
}

GDBusConnection* session_bus() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) throw std::runtime_error("no session bus; run under tests/support/run-on-private-session.sh");
  return bus;
}

// Calls the fake backend's control interface; answers its reply (null when it has none).
GVariant* control(GDBusConnection* bus, const char* method, GVariant* parameters = nullptr) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kFakeName, "/control", "test.portal.Control", method, parameters,
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error(std::string(method) + ": " + text);
  }
  return reply;
}

std::vector<std::string> strings(GDBusConnection* bus, const char* method) {
  GVariant* reply = control(bus, method);
  std::vector<std::string> out;
  GVariantIter* iter = nullptr;
  const gchar* line = nullptr;
  g_variant_get(reply, "(as)", &iter);
  while (g_variant_iter_loop(iter, "&s", &line)) out.emplace_back(line);
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return out;
}

void send(GDBusConnection* bus, const char* method, const std::string& session, const std::string& id) {
  g_variant_unref(control(bus, method, g_variant_new("(ss)", session.c_str(), id.c_str())));
}

// The app id the backend is given for the app that told the frontend its desktop entry: the
// entry's name, where the frontend has a registry; otherwise its own guess, none here.
std::string told_app_id() { return testing::frontend_has_registry() ? "app.palvony.desktop" : ""; }

// The backend's log line for a CreateSession of `shortcuts` on `session` by an app of `app_id`:
// the frontend may keep the shortcuts to itself (see frontend_passes_create_shortcuts).
std::string create_line(const std::string& session, const std::string& shortcuts = kDefaultShortcuts,
                        const std::string& app_id = told_app_id()) {
  return "create " + session + " app=" + app_id + " token=" + kToken + " " +
         (testing::frontend_passes_create_shortcuts() ? shortcuts : std::string());
}

std::string expected_session(GDBusConnection* connection) {
  std::string sender;
  for (const char* c = g_dbus_connection_get_unique_name(connection); *c != '\0'; ++c) {
    if (*c != ':') sender.push_back(*c == '.' ? '_' : *c);
  }
  return "/org/freedesktop/portal/desktop/session/" + sender + "/" + kToken;
}

PortalOptions test_options(GDBusConnection* connection, std::chrono::milliseconds reply_timeout = 5s) {
  return {.session_token = kToken,
          .reply_timeout = reply_timeout,
          .desktop_entry = testing::kDesktopEntry,
          .connection = connection};
}

class PortalHotkeys : public ::testing::Test {
 protected:
  void SetUp() override {
    bus = session_bus();
    stack.emplace(bus, fake_backend(), "fake");
    service = PortalHotkeyService::connect(test_options(bus));
    ASSERT_TRUE(service) << "the portal does not offer GlobalShortcuts";
    main_window = shell.add_window("main", "palvony://localhost/index.html");
  }
  void TearDown() override {
    service.reset();
    stack.reset();
    g_object_unref(bus);
  }

  core::Expected<void, core::CommandError> register_record(const preferences::Preferences& record) {
    return preferences::register_shortcuts(*service, record, preferences::page_shortcuts(shell));
  }

  const std::vector<std::string>& page_scripts() { return shell.window(main_window)->scripts; }

  GDBusConnection* bus = nullptr;
  std::optional<PortalStack> stack;
  std::unique_ptr<PortalHotkeyService> service;
  testing::FakeShell shell;
  WindowId main_window = 0;
};

TEST_F(PortalHotkeys, BindsTheShortcutsInOneSessionWithTheirPreferredTriggers) {
  ASSERT_TRUE(register_record(preferences::Preferences{.shortcuts = true}));
  const std::string session = expected_session(bus);
  EXPECT_EQ(service->session_handle(), session);
  // In CreateSession's options (KDE Plasma 5.27 reads only those; frontends from 1.17 on keep them
  // from the backend) and in BindShortcuts.
  EXPECT_EQ(strings(bus, "Log"), (std::vector<std::string>{
                                     create_line(session),
                                     "bind " + session + " " + kDefaultShortcuts,
                                 }));
  EXPECT_EQ(strings(bus, "OpenSessions"), std::vector<std::string>{session});
}

// What the desktop sends, and which page events reach the main window.
enum class Step {
  PressPtt,
  ReleasePtt,
  PressMute,
  ReleaseMute,
  PressDeafen,
  ReleaseDeafen,
  PressPttOfOtherSession,
  ReleasePttOfOtherSession,
  DesktopClosesSession,
};

struct KeyCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string_view> page;
  std::vector<KeyEvent> other_client;
  bool session_stays_open;
};

const KeyCase kKeyCases[] = {
    {"press and release of each", {Step::PressPtt, Step::ReleasePtt, Step::PressMute, Step::ReleaseMute,
      Step::PressDeafen, Step::ReleaseDeafen},
     {kPttPressed, kPttReleased, kMutePressed, kDeafenPressed}, {}, true},
    {"auto-repeat is one press",
     {Step::PressPtt, Step::PressPtt, Step::PressPtt, Step::PressPtt, Step::ReleasePtt, Step::ReleasePtt},
     {kPttPressed, kPttReleased}, {}, true},
    {"a release without a press is dropped", {Step::ReleasePtt, Step::PressMute, Step::PressMute, Step::ReleaseMute},
     {kMutePressed}, {}, true},
    {"another session's keys are not ours",
     {Step::PressPttOfOtherSession, Step::ReleasePttOfOtherSession, Step::PressPtt, Step::ReleasePtt},
     {kPttPressed, kPttReleased}, {KeyEvent::Pressed, KeyEvent::Released}, true},
    {"the desktop closing the session releases a held push-to-talk",
     {Step::PressMute, Step::PressPtt, Step::DesktopClosesSession}, {kMutePressed, kPttPressed, kPttReleased}, {},
     false},
    {"the desktop closing the session releases nothing not held",
     {Step::PressPtt, Step::ReleasePtt, Step::DesktopClosesSession}, {kPttPressed, kPttReleased}, {}, false},
};

TEST_F(PortalHotkeys, KeyEventsBecomePageEvents) {
  for (const auto& key_case : kKeyCases) {
    SCOPED_TRACE(key_case.name);
    shell.window(main_window)->scripts.clear();
    ASSERT_TRUE(register_record(preferences::Preferences{.shortcuts = true}));
    const std::string session = *service->session_handle();

    // Another client of the same portal, with a session of its own.
    GDBusConnection* other_bus = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(other_bus, nullptr);
    std::vector<KeyEvent> other_events;
    auto other = PortalHotkeyService::connect(test_options(other_bus));
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->register_hotkeys(
        {{.combination = {kAltModifier, XK_F5}, .handler = [&](KeyEvent event) { other_events.push_back(event); },
          .id = "ptt", .description = "other"}}));
    const std::string other_session = *other->session_handle();
    ASSERT_NE(other_session, session);

    for (const Step step : key_case.steps) {
      switch (step) {
        case Step::PressPtt: send(bus, "Activate", session, "ptt"); break;
        case Step::ReleasePtt: send(bus, "Deactivate", session, "ptt"); break;
        case Step::PressMute: send(bus, "Activate", session, "mute"); break;
        case Step::ReleaseMute: send(bus, "Deactivate", session, "mute"); break;
        case Step::PressDeafen: send(bus, "Activate", session, "deafen"); break;
        case Step::ReleaseDeafen: send(bus, "Deactivate", session, "deafen"); break;
        case Step::PressPttOfOtherSession: send(bus, "Activate", other_session, "ptt"); break;
        case Step::ReleasePttOfOtherSession: send(bus, "Deactivate", other_session, "ptt"); break;
        case Step::DesktopClosesSession:
          g_variant_unref(control(bus, "CloseSession", g_variant_new("(s)", session.c_str())));
          break;
      }
    }
    std::vector<std::string> expected(key_case.page.begin(), key_case.page.end());
    if (key_case.session_stays_open) {
      // The portal sends our signals in order: once a last press arrives, every earlier one has.
      send(bus, "Activate", session, "deafen");
      send(bus, "Deactivate", session, "deafen");
      expected.emplace_back(kDeafenPressed);
    }
    pump_until([&] { return page_scripts().size() >= expected.size() &&
                            other_events.size() >= key_case.other_client.size(); });
    pump_for(100ms);
    EXPECT_EQ(page_scripts(), expected);
    EXPECT_EQ(other_events, key_case.other_client);
    EXPECT_EQ(service->session_handle().has_value(), key_case.session_stays_open);

    other.reset();
    g_object_unref(other_bus);
    ASSERT_TRUE(service->unregister_all());
    // Nothing of ours stays with the desktop (the other client's session went with it).
    pump_until([&] { return strings(bus, "OpenSessions").empty(); }, 2000ms);
    EXPECT_EQ(strings(bus, "OpenSessions"), std::vector<std::string>{});
  }
}

TEST_F(PortalHotkeys, ChangedShortcutsGoToANewSession) {
  ASSERT_TRUE(register_record(preferences::Preferences{.shortcuts = true}));
  const std::string session = expected_session(bus);
  ASSERT_TRUE(register_record(preferences::Preferences{
      .shortcuts = true, .ptt = "Alt+F5", .mute = "Super+Shift+KeyM", .deafen = "Ctrl+Alt+Shift+AudioVolumeMute"}));
  const std::string changed = "ptt=ALT+F5|Appuyer pour parler,mute=SHIFT+LOGO+m|Couper ou rétablir le micro,"
                              "deafen=CTRL+ALT+SHIFT+XF86AudioMute|Couper ou rétablir le son";
  EXPECT_EQ(strings(bus, "Log"), (std::vector<std::string>{
                                     create_line(session),
                                     "bind " + session + " " + kDefaultShortcuts,
                                     "close " + session,
                                     create_line(session, changed),
                                     "bind " + session + " " + changed,
                                 }));
  EXPECT_EQ(strings(bus, "OpenSessions"), std::vector<std::string>{session});
  // The new session delivers.
  send(bus, "Activate", session, "ptt");
  send(bus, "Deactivate", session, "ptt");
  ASSERT_TRUE(pump_until([&] { return page_scripts().size() >= 2; }));
  EXPECT_EQ(page_scripts(), (std::vector<std::string>{std::string(kPttPressed), std::string(kPttReleased)}));

  // Switched off: the session goes, and nothing opens.
  ASSERT_TRUE(register_record(preferences::Preferences{}));
  EXPECT_EQ(strings(bus, "OpenSessions"), std::vector<std::string>{});
  EXPECT_EQ(strings(bus, "Log").back(), "close " + session);
  EXPECT_FALSE(service->session_handle());
}

// The desktop refuses; the configure error is the one for a taken shortcut, and no session stays.
struct RefusalCase {
  const char* mode;
  std::vector<std::string> log_after_create;  // the backend's log after "create …"
};

TEST_F(PortalHotkeys, ARefusalFailsTheRegistrationAndLeavesNothing) {
  const std::string session = expected_session(bus);
  const RefusalCase cases[] = {
      {"refuse-create", {}},
      {"refuse-bind", {"bind " + session + " " + kDefaultShortcuts, "close " + session}},
      // A failure that lists nothing bound.
      {"fail-bind", {"bind " + session + " " + kDefaultShortcuts, "close " + session}},
      // Not all of ours in the answers: the session's list is asked for before giving up.
      {"drop-first", {"bind " + session + " " + kDefaultShortcuts, "list " + session, "close " + session}},
  };
  std::size_t log_size = 0;
  for (const auto& refusal : cases) {
    SCOPED_TRACE(refusal.mode);
    g_variant_unref(control(bus, "Configure", g_variant_new("(s)", refusal.mode)));
    const auto registered = register_record(preferences::Preferences{.shortcuts = true});
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().message, preferences::messages::kShortcutTaken);
    EXPECT_FALSE(service->session_handle());
    EXPECT_EQ(strings(bus, "OpenSessions"), std::vector<std::string>{});
    const auto log = strings(bus, "Log");
    ASSERT_GT(log.size(), log_size);
    EXPECT_EQ(log[log_size], create_line(session));
    EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<long>(log_size) + 1, log.end()),
              refusal.log_after_create);
    log_size = log.size();
  }
  // Once the desktop agrees, the same service registers.
  g_variant_unref(control(bus, "Configure", g_variant_new("(s)", "bind")));
  EXPECT_TRUE(register_record(preferences::Preferences{.shortcuts = true}));
  EXPECT_EQ(strings(bus, "OpenSessions"), std::vector<std::string>{session});
}

// As the app runs it: on a connection of the service's own, telling the frontend its desktop
// entry first. The backend sees the entry's app id where the frontend has a registry and the
// entry is installed; otherwise the frontend's own guess (none here), and binding works all the same.
TEST_F(PortalHotkeys, TellsTheFrontendWhichDesktopEntryIsTheApps) {
  struct EntryCase {
    const char* desktop_entry;
    std::string app_id;
  };
  const EntryCase cases[] = {
      {testing::kDesktopEntry, told_app_id()},
      {"app.palvony.not-installed.desktop", ""},
      {"", ""},
  };
  service.reset();
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.desktop_entry);
    const auto before = strings(bus, "Log").size();
    auto own = PortalHotkeyService::connect(
        {.session_token = kToken, .reply_timeout = 5s, .desktop_entry = entry.desktop_entry});
    ASSERT_TRUE(own);
    ASSERT_TRUE(preferences::register_shortcuts(*own, preferences::Preferences{.shortcuts = true},
                                                preferences::page_shortcuts(shell)));
    const auto session = own->session_handle();
    ASSERT_TRUE(session);
    EXPECT_NE(*session, expected_session(bus)) << "not on the test's connection";
    const auto log = strings(bus, "Log");
    ASSERT_GT(log.size(), before);
    EXPECT_EQ(log[before], create_line(*session, kDefaultShortcuts, entry.app_id));
    EXPECT_EQ(strings(bus, "OpenSessions"), std::vector<std::string>{*session});
    ASSERT_TRUE(own->unregister_all());
  }
}

// Desktops that bind but say so otherwise than in BindShortcuts' list with response 0: Plasma 6
// lists nothing (the session is asked for the list); GNOME 48 answers "other" (2), listing what it
// bound. Both bind, and the session delivers.
TEST_F(PortalHotkeys, ADesktopThatBindsWithoutTheUsualAnswerStillBinds) {
  const std::string session = expected_session(bus);
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"bind-silently", {"bind " + session + " " + kDefaultShortcuts, "list " + session}},
      {"bind-other", {"bind " + session + " " + kDefaultShortcuts}},
  };
  std::size_t log_size = 0;
  for (const auto& [mode, log_after_create] : cases) {
    SCOPED_TRACE(mode);
    g_variant_unref(control(bus, "Configure", g_variant_new("(s)", mode)));
    ASSERT_TRUE(register_record(preferences::Preferences{.shortcuts = true}));
    const auto log = strings(bus, "Log");
    ASSERT_GT(log.size(), log_size);
    EXPECT_EQ(log[log_size], create_line(session));
    EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<long>(log_size) + 1, log.end()), log_after_create);
    EXPECT_EQ(strings(bus, "OpenSessions"), std::vector<std::string>{session});
    const auto scripts_before = page_scripts().size();
    send(bus, "Activate", session, "ptt");
    send(bus, "Deactivate", session, "ptt");
    ASSERT_TRUE(pump_until([&] { return page_scripts().size() >= scripts_before + 2; }));
    EXPECT_EQ(std::vector<std::string>(page_scripts().begin() + static_cast<long>(scripts_before), page_scripts().end()),
              (std::vector<std::string>{std::string(kPttPressed), std::string(kPttReleased)}));
    // Off again, so that the next case opens a session of its own.
    ASSERT_TRUE(register_record(preferences::Preferences{}));
    log_size = strings(bus, "Log").size();
  }
}

TEST_F(PortalHotkeys, ADesktopThatNeverAnswersFailsTheRegistrationAfterTheTimeout) {
  service.reset();
  service = PortalHotkeyService::connect(test_options(bus, 1s));
  ASSERT_TRUE(service);
  g_variant_unref(control(bus, "Configure", g_variant_new("(s)", "no-answer")));
  const auto registered = register_record(preferences::Preferences{.shortcuts = true});
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().message, preferences::messages::kShortcutTaken);
  EXPECT_FALSE(service->session_handle());
  const std::string session = expected_session(bus);
  EXPECT_EQ(strings(bus, "OpenSessions"), std::vector<std::string>{});
  EXPECT_EQ(strings(bus, "Log").back(), "close " + session);
}

// The wait for the portal's answers runs a context of its own: nothing else of the program runs
// meanwhile (no handler, no idle, no other D-Bus callback re-enters the service).
TEST_F(PortalHotkeys, WaitingForThePortalDispatchesNothingElse) {
  bool idle_ran = false;
  g_idle_add(
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &idle_ran);
  ASSERT_TRUE(register_record(preferences::Preferences{.shortcuts = true}));
  EXPECT_FALSE(idle_ran);
  EXPECT_TRUE(pump_until([&] { return idle_ran; }));
}

TEST_F(PortalHotkeys, APortalThatWentAwayFailsTheRegistration) {
  stack->end_frontend();
  const auto registered = register_record(preferences::Preferences{.shortcuts = true});
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().message, preferences::messages::kShortcutTaken);
  EXPECT_FALSE(service->session_handle());
  EXPECT_EQ(strings(bus, "OpenSessions"), std::vector<std::string>{});
}

TEST_F(PortalHotkeys, RefusesWhatThePortalCannotName) {
  const auto duplicate = service->register_hotkeys(
      {{.combination = {kAltModifier, XK_F5}, .handler = [](KeyEvent) {}, .id = "a"},
       {.combination = {kAltModifier, XK_F5}, .handler = [](KeyEvent) {}, .id = "b"}});
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), "combination already registered");
  const auto nameless = service->register_hotkey({kAltModifier, 0x0fffffff}, [](KeyEvent) {});
  ASSERT_FALSE(nameless);
  EXPECT_EQ(nameless.error(), "no key name for keysym 0xfffffff");
  // Nothing was asked of the desktop.
  EXPECT_EQ(strings(bus, "Log"), std::vector<std::string>{});
}

TEST_F(PortalHotkeys, OneByOneRegistrationsShareOneSession) {
  std::vector<KeyEvent> first;
  std::vector<KeyEvent> second;
  ASSERT_TRUE(service->register_hotkey({kAltModifier, XK_F5}, [&](KeyEvent event) { first.push_back(event); }));
  ASSERT_TRUE(service->register_hotkey({kAltModifier, XK_F6}, [&](KeyEvent event) { second.push_back(event); }));
  const std::string session = expected_session(bus);
  const auto log = strings(bus, "Log");
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[2], "close " + session);
  EXPECT_EQ(log[4], "bind " + session + " shortcut1=ALT+F5|shortcut1,shortcut2=ALT+F6|shortcut2");
  send(bus, "Activate", session, "shortcut2");
  send(bus, "Deactivate", session, "shortcut2");
  send(bus, "Activate", session, "shortcut1");
  ASSERT_TRUE(pump_until([&] { return !first.empty(); }));
  EXPECT_EQ(first, std::vector<KeyEvent>{KeyEvent::Pressed});
  EXPECT_EQ(second, (std::vector<KeyEvent>{KeyEvent::Pressed, KeyEvent::Released}));
}

// Without a desktop backend for GlobalShortcuts, or without a portal at all, there is no service:
// the program falls back to X11, whose registration fails without an X11 display.
TEST(PortalHotkeysWithoutBackend, ThereIsNoService) {
  GDBusConnection* bus = session_bus();
  EXPECT_FALSE(PortalHotkeyService::connect(test_options(nullptr)));
  {
    PortalStack frontend_alone(bus, std::nullopt, "fake");
    EXPECT_FALSE(PortalHotkeyService::connect(test_options(nullptr)));
  }
  g_object_unref(bus);
}

TEST(PortalTrigger, WritesTheShortcutsFormat) {
  struct Case {
    KeyCombination combination;
    std::optional<std::string> trigger;
  };
  const Case cases[] = {
      {{kControlModifier | kShiftModifier, XK_space}, "CTRL+SHIFT+space"},
      {{kAltModifier, XK_F5}, "ALT+F5"},
      {{kSuperModifier, XK_m}, "LOGO+m"},
      {{0, XK_KP_Add}, "KP_Add"},
      {{kControlModifier | kAltModifier | kShiftModifier | kSuperModifier, XF86XK_AudioMute},
       "CTRL+ALT+SHIFT+LOGO+XF86AudioMute"},
      {{kControlModifier, XK_bracketleft}, "CTRL+bracketleft"},
      // Mod5 is none of the format's modifiers.
      {{1u << 7, XK_m}, std::nullopt},
      {{kControlModifier, 0x0fffffff}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trigger.value_or("none"));
    EXPECT_EQ(portal_trigger(c.combination), c.trigger);
  }
}

TEST(WaylandSession, FromTheSessionTypeThenTheDisplay) {
  struct Case {
    std::string_view type;
    std::string_view display;
    bool wayland;
  };
  constexpr Case cases[] = {
      {"wayland", "wayland-0", true}, {"wayland", "", true},  {"x11", "wayland-0", false}, {"x11", "", false},
      {"", "wayland-0", true},        {"tty", "wayland-1", true}, {"tty", "", false},       {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "/" + std::string(c.display));
    EXPECT_EQ(is_wayland_session(c.type, c.display), c.wayland);
  }
}

TEST(ObjectPathElement, KeepsOnlyWhatAPathAllows) {
  EXPECT_EQ(object_path_element("app.palvony.desktop"), "app_palvony_desktop");
  EXPECT_EQ(object_path_element("a-b c_9"), "a_b_c_9");
  EXPECT_EQ(object_path_element(""), "_");
}

}  // namespace
}  // namespace palvony::platform::portal
