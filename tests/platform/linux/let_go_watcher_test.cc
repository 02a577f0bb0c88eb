// LetGoWatcher against fake logind and screen savers on private buses (a stand-in for the system
// bus through DBUS_SYSTEM_BUS_ADDRESS, and a session bus; tests/support/run-on-private-buses.sh),
// wired as the app wires it: in front of a hot-key service, releasing a held push-to-talk.
#include "platform/linux/let_go_watcher.hpp"

#include <X11/keysym.h>
#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_session_services.hpp"
#include "fakes/fake_hotkeys.hpp"
#include "platform/let_go_hotkeys.hpp"

namespace palvony::platform {
namespace {

using namespace std::chrono_literals;
using testing::FakeLogind;
using testing::FakeScreenSaver;

// Wiring registers this combination and the tests send the same one to the backend, so a press
// finds its handler.
const KeyCombination kPushToTalk{kControlModifier | kShiftModifier, XK_space};

// Signal handlers run on this thread, inside these iterations and nowhere else. The inner loop
// takes whatever is ready without blocking, and the sleep keeps the outer one from spinning. A
// duration of zero returns at once and dispatches nothing.
void pump(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(2ms);
  }
}

// The condition is looked at before the clock: one that already holds costs no dispatching, and
// one met during the last 5 ms pump still counts although the bound has passed.
template <typename Predicate>
bool pump_until(Predicate done, std::chrono::milliseconds bound = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    pump(5ms);
  }
  return true;
}

// A round trip on the process's shared connection to `type`, the one the watcher uses: whatever
// the bus sent it before (a signal) has arrived; then the main context dispatches it.
void deliver(GBusType type) {
  // GLib hands out a new reference to its one shared connection, so the unref below gives back
  // just that reference. A failed assertion here leaves only this helper; the calling test goes
  // on.
  GDBusConnection* shared = g_bus_get_sync(type, nullptr, nullptr);
  ASSERT_NE(shared, nullptr);
  testing::round_trip(shared);
  g_object_unref(shared);
  pump(20ms);
}

// Tests that expect silence depend on this: a signal heard by mistake on either bus has had its
// chance to be counted before the expectations are read.
void deliver_both() {
  deliver(G_BUS_TYPE_SYSTEM);
  deliver(G_BUS_TYPE_SESSION);
}

// Written as the fake logind logs it after "GetSessionByPID ".
std::string pid_text() { return std::to_string(::getpid()); }

// The app's wiring: the watcher lets go of the hot keys in front of a backend.
struct Wiring {
  // The order of the members matters. The hot keys refer to the backend, so it comes first; the
  // watcher comes last and so is destroyed first, while what its callback uses is still alive.
  testing::FakeHotkeys backend;
  LetGoHotkeys hotkeys{backend};
  std::vector<KeyEvent> heard;
  std::vector<LetGoReason> reasons;
  std::optional<LetGoWatcher> watcher;

  // The handler is registered through the layer that lets go, not on the backend, so that a let-go
  // can reach it. It captures this, so a Wiring must stay where it was built. EXPECT, because
  // fatal assertions cannot be used in a constructor.
  Wiring() {
    EXPECT_TRUE(hotkeys.register_hotkey(kPushToTalk, [this](KeyEvent event) { heard.push_back(event); }));
  }
  // Must come before the test makes any service speak: a signal sent before the watcher listens is
  // lost to it, and the test would wait for a release that never comes.
  void watch() {
    watcher.emplace([this](LetGoReason reason) {
      reasons.push_back(reason);
      hotkeys.let_go();
    });
    ASSERT_TRUE(pump_until([&] { return watcher->settled(); }));
    deliver_both();
  }
  // The press enters at the backend, as a real key would, so it passes through LetGoHotkeys on its
  // way to the handler.
  void hold() { ASSERT_TRUE(backend.send(kPushToTalk, KeyEvent::Pressed)); }
};

// The impostor actions copy a real signal but send it from another connection; the last two come
// from logind itself with a body of the wrong shape.
enum class Action {
  Sleep,
  Wake,
  Lock,
  Unlock,
  LockAnotherSession,
  KdeActive,
  KdeInactive,
  GnomeActive,
  GnomeInactive,
  ImpostorSleep,
  ImpostorScreenSaver,
  SleepWithoutArgument,
  LockedHintOfTheWrongType,
};

// An empty reason means the watcher must stay silent. The same field decides the expected reasons
// and whether a held key is released.
struct Case {
  const char* name;
  Action action;
  std::optional<LetGoReason> reason;
};

const Case kCases[] = {
    {"PrepareForSleep(true)", Action::Sleep, LetGoReason::Sleep},
    {"PrepareForSleep(false), the wake-up", Action::Wake, std::nullopt},
    {"LockedHint true", Action::Lock, LetGoReason::ScreenLocked},
    {"LockedHint false", Action::Unlock, std::nullopt},
    {"LockedHint true of another session", Action::LockAnotherSession, std::nullopt},
    {"KDE's ActiveChanged(true)", Action::KdeActive, LetGoReason::ScreenSaver},
    {"KDE's ActiveChanged(false)", Action::KdeInactive, std::nullopt},
    {"GNOME's ActiveChanged(true)", Action::GnomeActive, LetGoReason::ScreenSaver},
    {"GNOME's ActiveChanged(false)", Action::GnomeInactive, std::nullopt},
    {"PrepareForSleep(true) from a client that is not logind", Action::ImpostorSleep, std::nullopt},
    {"ActiveChanged(true) from a client that is not the screen saver", Action::ImpostorScreenSaver, std::nullopt},
    {"PrepareForSleep without its argument", Action::SleepWithoutArgument, std::nullopt},
    {"LockedHint that is not a boolean", Action::LockedHintOfTheWrongType, std::nullopt},
};

// One set serves all the cases, with both screen savers present at once. logind gets our own PID,
// the one the watcher would ask about.
struct Services {
  FakeLogind logind{static_cast<guint32>(::getpid())};
  FakeScreenSaver kde{FakeScreenSaver::kKde};
  FakeScreenSaver gnome{FakeScreenSaver::kGnome};

  void perform(Action action) {
    switch (action) {
      case Action::Sleep:
        return logind.prepare_for_sleep(true);
      case Action::Wake:
        return logind.prepare_for_sleep(false);
      case Action::Lock:
        return logind.set_locked_hint(true);
      case Action::Unlock:
        return logind.set_locked_hint(false);
      // Same signal and same value as Lock; only the object path tells the two apart.
      case Action::LockAnotherSession:
        return logind.set_locked_hint(true, FakeLogind::kOtherSessionPath);
      case Action::KdeActive:
        return kde.active_changed(true);
      case Action::KdeInactive:
        return kde.active_changed(false);
      case Action::GnomeActive:
        return gnome.active_changed(true);
      case Action::GnomeInactive:
        return gnome.active_changed(false);
      case Action::ImpostorSleep:
      // Path, interface, member and argument all match the real signal, so the sender is the only
      // thing the watcher can refuse it by.
      case Action::ImpostorScreenSaver: {
        const bool sleep = action == Action::ImpostorSleep;
        GDBusConnection* impostor = testing::private_connection(sleep ? G_BUS_TYPE_SYSTEM : G_BUS_TYPE_SESSION);
        if (sleep) {
          testing::emit(impostor, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                        g_variant_new("(b)", TRUE));
        } else {
          testing::emit(impostor, "/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged",
                        g_variant_new("(b)", TRUE));
        }
        g_dbus_connection_close_sync(impostor, nullptr, nullptr);
        g_object_unref(impostor);
        return;
      }
      // A null body sends the signal with no arguments, where a handler would expect "(b)".
      case Action::SleepWithoutArgument:
        return logind.send("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", nullptr);
      case Action::LockedHintOfTheWrongType: {
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        // The signature of the whole message is right, since any type fits in the variant; the
        // mistake shows only when the value itself is unpacked as a boolean.
        g_variant_builder_add(&changed, "{sv}", "LockedHint", g_variant_new_string("yes"));
        // The null at the end stands for an empty list of invalidated properties.
        return logind.send(FakeLogind::kSessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                           g_variant_new("(sa{sv}as)", "org.freedesktop.login1.Session", &changed, nullptr));
      }
    }
  }
};

// 13 cases, each with the key held and not held, make 26 runs against the same services. Each run
// has a fresh Wiring, so nothing heard in one can count in the next.
TEST(LetGoWatcher, EachSignalReleasesAHeldPushToTalkOnceAndNothingElse) {
  ::setenv("XDG_SESSION_ID", FakeLogind::kSessionId, 1);
  Services services;
  for (const auto& test : kCases) {
    for (const bool held : {true, false}) {
      SCOPED_TRACE(std::string(test.name) + (held ? ", push-to-talk held" : ", push-to-talk not held"));
      Wiring wiring;
      wiring.watch();
      if (held) wiring.hold();
      services.perform(test.action);
      deliver_both();
      std::vector<KeyEvent> heard;
      if (held) heard.push_back(KeyEvent::Pressed);
      // For Sleep with the key held this gives Pressed, Released; for Wake, Pressed alone; with
      // nothing held, an empty list.
      if (held && test.reason) heard.push_back(KeyEvent::Released);
      EXPECT_EQ(wiring.heard, heard);
      // The reason is expected whether or not a key is held: the watcher reports the event, and
      // the hot keys decide if there is anything to release.
      EXPECT_EQ(wiring.reasons, test.reason ? std::vector<LetGoReason>{*test.reason} : std::vector<LetGoReason>{});
      // The key's own late release adds nothing.
      if (held) {
        ASSERT_TRUE(wiring.backend.send(kPushToTalk, KeyEvent::Released));
      }
      // Two in every held case, for different reasons: after Sleep the let-go was the release and
      // the late one is dropped, after Wake the late one is the release. Three would mean a
      // release delivered twice.
      EXPECT_EQ(wiring.heard.size(), held ? 2u : 0u);
    }
  }
  ::unsetenv("XDG_SESSION_ID");
}

// How our session is found: by $XDG_SESSION_ID, else (unset, or unknown to logind) by our PID.
TEST(LetGoWatcher, FindsItsSessionByIdElseByPid) {
  // The calls are compared whole and in order, so a needless PID lookup after a successful
  // GetSession fails the case too.
  struct SessionCase {
    const char* name;
    const char* session_id;
    std::vector<std::string> calls;
  };
  const SessionCase cases[] = {
      {"XDG_SESSION_ID set", FakeLogind::kSessionId, {"GetSession c7"}},
      {"XDG_SESSION_ID unknown", "c99", {"GetSession c99", "GetSessionByPID " + pid_text()}},
      {"XDG_SESSION_ID empty", "", {"GetSessionByPID " + pid_text()}},
      {"XDG_SESSION_ID unset", nullptr, {"GetSessionByPID " + pid_text()}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // setenv needs a string, so a null id stands for the unset variable.
    if (test.session_id != nullptr) {
      ::setenv("XDG_SESSION_ID", test.session_id, 1);
    } else {
      ::unsetenv("XDG_SESSION_ID");
    }
    // A new logind for each case starts with an empty call log.
    FakeLogind logind(static_cast<guint32>(::getpid()));
    Wiring wiring;
    wiring.watch();
    EXPECT_EQ(logind.calls, test.calls);
    wiring.hold();
    // The log shows only what was asked; a lock that releases the key shows that the answer was
    // used.
    logind.set_locked_hint(true);
    deliver_both();
    EXPECT_EQ(wiring.heard, (std::vector<KeyEvent>{KeyEvent::Pressed, KeyEvent::Released}));
  }
  ::unsetenv("XDG_SESSION_ID");
}

TEST(LetGoWatcher, WithoutOurSessionLogindStillSaysWhenTheMachineSleeps) {
  ::unsetenv("XDG_SESSION_ID");
  // This logind does not know our PID, so the only lookup fails and there is no session to listen
  // to.
  FakeLogind logind(std::nullopt, /*knows_us=*/false);
  Wiring wiring;
  wiring.watch();
  EXPECT_EQ(logind.calls, std::vector<std::string>{"GetSessionByPID " + pid_text()});
  wiring.hold();
  logind.set_locked_hint(true);
  deliver_both();
  // The lock goes unheard, and the key is still held for the sleep signal, which comes from the
  // manager and needs no session.
  EXPECT_EQ(wiring.heard, std::vector<KeyEvent>{KeyEvent::Pressed});
  logind.prepare_for_sleep(true);
  deliver_both();
  EXPECT_EQ(wiring.heard, (std::vector<KeyEvent>{KeyEvent::Pressed, KeyEvent::Released}));
}

// logind that starts after the program, and starts again: the session is asked for each time and
// listened to once.
TEST(LetGoWatcher, FollowsLogindThroughItsRestarts) {
  ::unsetenv("XDG_SESSION_ID");
  // No logind runs yet, so the watcher has to settle without an answer.
  Wiring wiring;
  wiring.watch();
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    wiring.heard.clear();
    wiring.reasons.clear();
    // Lives for one pass of the loop: its destruction is logind stopping, and the next pass is the
    // restart.
    FakeLogind logind(static_cast<guint32>(::getpid()));
    // settled() alone could still be true from before the watcher noticed the new logind; a logged
    // call proves that it has.
    ASSERT_TRUE(pump_until([&] { return !logind.calls.empty() && wiring.watcher->settled(); }));
    deliver_both();
    EXPECT_EQ(logind.calls, std::vector<std::string>{"GetSessionByPID " + pid_text()});
    wiring.hold();
    logind.set_locked_hint(true);
    deliver_both();
    EXPECT_EQ(wiring.heard, (std::vector<KeyEvent>{KeyEvent::Pressed, KeyEvent::Released}));
    // A subscription left over from the first start would report the second lock twice. The key
    // events would not show it, as the second let-go finds nothing held.
    EXPECT_EQ(wiring.reasons, std::vector<LetGoReason>{LetGoReason::ScreenLocked});
    // Brings the key up at the backend, so the next start begins with a new press.
    ASSERT_TRUE(wiring.backend.send(kPushToTalk, KeyEvent::Released));
  }
}

TEST(LetGoWatcher, GoingAwayWithQuestionsInFlightIsHarmless) {
  FakeLogind logind;
  int let_goes = 0;
  for (int round = 0; round < 20; ++round) {
    LetGoWatcher watcher([&](LetGoReason) { ++let_goes; });
    // Waits of 0, 1, 2 and 3 ms in turn end the watchers at different stages of their start.
    pump(std::chrono::milliseconds(round % 4));
  }
  // Gives replies meant for watchers already destroyed time to arrive.
  pump(200ms);
  // Any subscription that outlived its watcher would count this signal.
  logind.prepare_for_sleep(true);
  deliver_both();
  EXPECT_EQ(let_goes, 0);
}

// A missing bus is not an error: the other bus still works, and with neither nothing happens.
// Each in a fresh process, so that GLib has not met either bus yet.
TEST(LetGoWatcherWithoutBuses, IsSilentAndHarmless) {
  // This style runs the test binary anew for the child, where a plain fork would inherit GLib's
  // state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct BusCase {
    const char* name;
    bool session_bus;
  };
  for (const auto& test : {BusCase{"no system bus", true}, BusCase{"no bus at all", false}}) {
    SCOPED_TRACE(test.name);
    // The addresses are set before the child first uses a bus. Only its exit code comes back, so
    // it carries the whole verdict: a screen saver let-go adds 1 and any other reason 100, so a
    // wrong reason cannot pass for the expected 1.
    EXPECT_EXIT(
        {
          ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/palvony-system-bus", 1);
          if (!test.session_bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/palvony-bus", 1);
          std::optional<FakeScreenSaver> gnome;
          if (test.session_bus) gnome.emplace(FakeScreenSaver::kGnome);
          int let_goes = 0;
          LetGoWatcher watcher([&](LetGoReason reason) { let_goes += reason == LetGoReason::ScreenSaver ? 1 : 100; });
          const bool settled = pump_until([&] { return watcher.settled(); });
          if (gnome) {
            // Only the session bus: the system bus cannot be reached here, so deliver_both would
            // fail its assertion.
            deliver(G_BUS_TYPE_SESSION);
            gnome->active_changed(true);
            deliver(G_BUS_TYPE_SESSION);
          }
          std::exit(settled && let_goes == (test.session_bus ? 1 : 0) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace palvony::platform
