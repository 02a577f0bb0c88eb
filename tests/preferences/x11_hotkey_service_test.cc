// The X11 hot-key service against a real X server (Xvfb) with real key events from xdotool.
#include "platform/gtk/x11_hotkey_service.hpp"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/accelerator.hpp"

// Xlib's macros (None, Bool, Status) would clash with GoogleTest's names: included last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

namespace palvony::platform::gtk {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kControlShift = kControlModifier | kShiftModifier;
const KeyCombination kControlShiftSpace{kControlShift, XK_space};
const KeyCombination kControlShiftM{kControlShift, XK_m};

// Runs a shell command (xdotool) to its end.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Dispatches GDK's pending events for `duration`.
void pump(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(5ms);
  }
}

// Counts the raw events of the space bar that reach the program, before the service sees them.
struct RawKeys {
  int presses = 0;
  int releases = 0;

  static GdkFilterReturn count(GdkXEvent* native, GdkEvent*, gpointer self) {
    const auto* event = static_cast<XEvent*>(native);
    auto* counts = static_cast<RawKeys*>(self);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    if (event->xkey.keycode != XKeysymToKeycode(event->xkey.display, XK_space)) return GDK_FILTER_CONTINUE;
    if (event->type == KeyPress) ++counts->presses;
    if (event->type == KeyRelease) ++counts->releases;
    return GDK_FILTER_CONTINUE;
  }
};

struct Recorder {
  std::vector<KeyEvent> events;
  std::vector<std::thread::id> threads;

  HotkeyHandler handler() {
    return [this](KeyEvent event) {
      events.push_back(event);
      threads.push_back(std::this_thread::get_id());
    };
  }
};

// Another X client: its own connection to the same server.
class OtherClient {
 public:
  OtherClient() : m_display(XOpenDisplay(nullptr)) {}
  ~OtherClient() {
    if (m_display != nullptr) XCloseDisplay(m_display);
  }
  // Grabs `modifiers` of the key of `keysym` exactly; answers whether the server agreed.
  bool grab(std::uint32_t keysym, unsigned modifiers) {
    s_error = 0;
    XSync(m_display, False);
    auto* previous = XSetErrorHandler(&OtherClient::on_error);
    XGrabKey(m_display, XKeysymToKeycode(m_display, keysym), modifiers, DefaultRootWindow(m_display), False,
             GrabModeAsync, GrabModeAsync);
    XSync(m_display, False);
    XSetErrorHandler(previous);
    return s_error == 0;
  }
  void ungrab(std::uint32_t keysym, unsigned modifiers) {
    XUngrabKey(m_display, XKeysymToKeycode(m_display, keysym), modifiers, DefaultRootWindow(m_display));
    XSync(m_display, False);
  }
  bool connected() const { return m_display != nullptr; }

 private:
  static int on_error(Display*, XErrorEvent* error) {
    s_error = error->error_code;
    return 0;
  }
  static inline int s_error = 0;
  Display* m_display;
};

class X11Hotkeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gdk_init_check(nullptr, nullptr)) << "no X display; run under tests/support/run-on-private-session.sh";
    // GDK turns detectable auto-repeat on for its own connection before anyone asks.
    Bool supported = False;
    s_gdk_detects_repeat = XkbGetDetectableAutoRepeat(
        GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), &supported);
  }

  void SetUp() override { gdk_window_add_filter(nullptr, &RawKeys::count, &raw); }
  void TearDown() override {
    gdk_window_remove_filter(nullptr, &RawKeys::count, &raw);
    run("xdotool keyup ctrl shift space m");
    pump(50ms);
  }

  static inline bool s_gdk_detects_repeat = false;
  RawKeys raw;
  Recorder recorder;
};

TEST_F(X11Hotkeys, GdkAlreadyDetectsAutoRepeat) { EXPECT_TRUE(s_gdk_detects_repeat); }

TEST_F(X11Hotkeys, ATapGivesOnePressAndOneReleaseOnTheMainThread) {
  X11HotkeyService service;
  ASSERT_TRUE(service.register_hotkey(kControlShiftSpace, recorder.handler()));
  run("xdotool keydown ctrl+shift+space && sleep 0.1 && xdotool keyup ctrl+shift+space");
  pump(300ms);
  EXPECT_EQ(recorder.events, (std::vector<KeyEvent>{KeyEvent::Pressed, KeyEvent::Released}));
  for (const auto& thread : recorder.threads) EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST_F(X11Hotkeys, HoldingTheKeyGivesNoFalseRelease) {
  X11HotkeyService service;
  ASSERT_TRUE(service.register_hotkey(kControlShiftSpace, recorder.handler()));
  run("xdotool keydown ctrl+shift+space && sleep 1 && xdotool keyup ctrl+shift+space");
  pump(300ms);
  // The server repeated the held key, without a release before each repeat.
  EXPECT_GT(raw.presses, 5);
  EXPECT_EQ(raw.releases, 1);
  EXPECT_EQ(recorder.events, (std::vector<KeyEvent>{KeyEvent::Pressed, KeyEvent::Released}));
}

TEST_F(X11Hotkeys, WorksWithNumLockAndCapsLockOn) {
  X11HotkeyService service;
  ASSERT_TRUE(service.register_hotkey(kControlShiftM, recorder.handler()));
  for (const std::string lock : {"Num_Lock", "Caps_Lock"}) {
    SCOPED_TRACE(lock);
    recorder.events.clear();
    run("xdotool key " + lock);
    run("xdotool keydown ctrl+shift+m && xdotool keyup ctrl+shift+m");
    pump(200ms);
    EXPECT_EQ(recorder.events, (std::vector<KeyEvent>{KeyEvent::Pressed, KeyEvent::Released}));
  }
  // Both on together, then both off again.
  recorder.events.clear();
  run("xdotool key Num_Lock");
  run("xdotool keydown ctrl+shift+m && xdotool keyup ctrl+shift+m");
  run("xdotool key Caps_Lock");
  pump(200ms);
  EXPECT_EQ(recorder.events, (std::vector<KeyEvent>{KeyEvent::Pressed, KeyEvent::Released}));
}

TEST_F(X11Hotkeys, OtherCombinationsAndKeysPassThrough) {
  X11HotkeyService service;
  ASSERT_TRUE(service.register_hotkey(kControlShiftSpace, recorder.handler()));
  run("xdotool key ctrl+space shift+space space ctrl+alt+shift+space ctrl+shift+m");
  pump(200ms);
  EXPECT_TRUE(recorder.events.empty());
}

TEST_F(X11Hotkeys, AGrabOfAnotherClientIsRefusedAndLeavesNoPartialGrab) {
  OtherClient other;
  ASSERT_TRUE(other.connected());
  // The other client holds only the Caps Lock variant, so the plain grab would succeed alone.
  ASSERT_TRUE(other.grab(XK_space, kControlShift | LockMask));
  X11HotkeyService service;
  ASSERT_TRUE(service.register_hotkey(kControlShiftM, recorder.handler()));
  const auto refused = service.register_hotkey(kControlShiftSpace, recorder.handler());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the combination is grabbed by another client");
  // Nothing of the refused combination stays grabbed by the service.
  OtherClient third;
  EXPECT_TRUE(third.grab(XK_space, kControlShift));
  third.ungrab(XK_space, kControlShift);
  // The combination registered before still works.
  run("xdotool keydown ctrl+shift+m && xdotool keyup ctrl+shift+m");
  pump(200ms);
  EXPECT_EQ(recorder.events, (std::vector<KeyEvent>{KeyEvent::Pressed, KeyEvent::Released}));
  other.ungrab(XK_space, kControlShift | LockMask);
}

TEST_F(X11Hotkeys, UnregisterAllReleasesTheGrabs) {
  X11HotkeyService service;
  ASSERT_TRUE(service.register_hotkey(kControlShiftSpace, recorder.handler()));
  ASSERT_TRUE(service.register_hotkey(kControlShiftM, recorder.handler()));
  ASSERT_TRUE(service.unregister_all());
  run("xdotool key ctrl+shift+space ctrl+shift+m");
  pump(200ms);
  EXPECT_TRUE(recorder.events.empty());
  OtherClient other;
  EXPECT_TRUE(other.grab(XK_space, kControlShift));
  EXPECT_TRUE(other.grab(XK_m, kControlShift | Mod2Mask));
  // Registering again works once the other client lets go.
  other.ungrab(XK_space, kControlShift);
  ASSERT_TRUE(service.register_hotkey(kControlShiftSpace, recorder.handler()));
  run("xdotool key ctrl+shift+space");
  pump(200ms);
  EXPECT_EQ(recorder.events, (std::vector<KeyEvent>{KeyEvent::Pressed, KeyEvent::Released}));
}

TEST_F(X11Hotkeys, TheServiceLetsGoWhenDestroyed) {
  {
    X11HotkeyService service;
    ASSERT_TRUE(service.register_hotkey(kControlShiftSpace, recorder.handler()));
  }
  OtherClient other;
  EXPECT_TRUE(other.grab(XK_space, kControlShift));
}

TEST_F(X11Hotkeys, RefusesAKeyTheKeyboardLacksAndADuplicate) {
  X11HotkeyService service;
  // Xvfb's keyboard map has no F13.
  const auto missing = service.register_hotkey(*parse_accelerator("Alt+F13"), recorder.handler());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the keyboard has no key for keysym 0xffca");
  ASSERT_TRUE(service.register_hotkey(kControlShiftM, recorder.handler()));
  const auto again = service.register_hotkey(*parse_accelerator("ctrl+shift+m"), recorder.handler());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "combination already registered");
}

TEST_F(X11Hotkeys, AHandlerMayReplaceTheRegistrations) {
  X11HotkeyService service;
  int presses = 0;
  ASSERT_TRUE(service.register_hotkey(kControlShiftSpace, [&](KeyEvent event) {
    if (event != KeyEvent::Pressed) return;
    ++presses;
    (void)service.unregister_all();
    (void)service.register_hotkey(kControlShiftM, recorder.handler());
  }));
  run("xdotool key ctrl+shift+space");
  pump(200ms);
  run("xdotool key ctrl+shift+m ctrl+shift+space");
  pump(200ms);
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(recorder.events, (std::vector<KeyEvent>{KeyEvent::Pressed, KeyEvent::Released}));
}

// Dispatches GDK's pending events until `done` or `bound`, whichever comes first.
template <typename Predicate>
void pump_until(Predicate done, std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done() && std::chrono::steady_clock::now() < end) pump(10ms);
}

// Drops the space bar's releases before the service sees them, as a lost event would.
GdkFilterReturn drop_space_releases(GdkXEvent* native, GdkEvent*, gpointer) {
  const auto* event = static_cast<XEvent*>(native);
  if (event->type != KeyRelease || event->xkey.keycode != XKeysymToKeycode(event->xkey.display, XK_space)) {
    return GDK_FILTER_CONTINUE;
  }
  return GDK_FILTER_REMOVE;
}

// A mapped window of the program's own connection that takes the keyboard, as a menu does: the
// key's release then goes to it, not to the root window.
class KeyboardGrabbingWindow {
 public:
  KeyboardGrabbingWindow() : m_display(GDK_DISPLAY_XDISPLAY(gdk_display_get_default())) {
    m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 50, 50, 0, 0, 0);
    XMapWindow(m_display, m_window);
    XSync(m_display, False);
  }
  ~KeyboardGrabbingWindow() {
    XUngrabKeyboard(m_display, CurrentTime);
    XDestroyWindow(m_display, m_window);
    XSync(m_display, False);
  }
  int grab() { return XGrabKeyboard(m_display, m_window, False, GrabModeAsync, GrabModeAsync, CurrentTime); }

 private:
  Display* m_display;
  Window m_window;
};

enum class LostRelease {
  // The program's own window grabs the keyboard while the key is down.
  OwnKeyboardGrab,
  // The release event never reaches the service.
  EventDropped,
};

struct LostReleaseCase {
  const char* name;
  LostRelease how;
};

constexpr LostReleaseCase kLostReleases[] = {
    {"a keyboard grab of another window", LostRelease::OwnKeyboardGrab},
    {"a release event that never arrives", LostRelease::EventDropped},
};

TEST_F(X11Hotkeys, TheWatchdogReleasesAKeyWhoseReleaseWasLost) {
  for (const auto& test : kLostReleases) {
    SCOPED_TRACE(test.name);
    X11HotkeyService service;
    Recorder events;
    ASSERT_TRUE(service.register_hotkey(kControlShiftSpace, events.handler()));
    run("xdotool keydown ctrl+shift+space");
    pump_until([&] { return !events.events.empty(); }, 3000ms);
    ASSERT_EQ(events.events, std::vector<KeyEvent>{KeyEvent::Pressed});
    {
      std::optional<KeyboardGrabbingWindow> window;
      if (test.how == LostRelease::OwnKeyboardGrab) {
        window.emplace();
        ASSERT_EQ(window->grab(), GrabSuccess);
      } else {
        gdk_window_add_filter(nullptr, &drop_space_releases, nullptr);
      }
      run("xdotool keyup space");
      // Until the watchdog has looked at least twice, so that a second release would show.
      pump_until([&] { return events.events.size() > 1; }, 3000ms);
      pump(600ms);
      if (test.how == LostRelease::EventDropped) gdk_window_remove_filter(nullptr, &drop_space_releases, nullptr);
    }
    run("xdotool keyup ctrl shift");
    EXPECT_EQ(events.events, (std::vector<KeyEvent>{KeyEvent::Pressed, KeyEvent::Released}));
    for (const auto& thread : events.threads) EXPECT_EQ(thread, std::this_thread::get_id());
    // The service knows the key is up: the next tap is not taken for auto-repeat.
    events.events.clear();
    run("xdotool keydown ctrl+shift+space && sleep 0.1 && xdotool keyup ctrl+shift+space");
    pump(300ms);
    EXPECT_EQ(events.events, (std::vector<KeyEvent>{KeyEvent::Pressed, KeyEvent::Released}));
  }
}

// While the service's grab is active (the key is down), another client's keyboard grab is
// refused, so a locker that starts then cannot take the release away.
TEST_F(X11Hotkeys, AnotherClientCannotGrabTheKeyboardWhileTheKeyIsDown) {
  X11HotkeyService service;
  ASSERT_TRUE(service.register_hotkey(kControlShiftSpace, recorder.handler()));
  run("xdotool keydown ctrl+shift+space");
  pump_until([&] { return !recorder.events.empty(); }, 3000ms);
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync, CurrentTime),
            AlreadyGrabbed);
  XCloseDisplay(other);
  run("xdotool keyup ctrl+shift+space");
  pump(600ms);
  EXPECT_EQ(recorder.events, (std::vector<KeyEvent>{KeyEvent::Pressed, KeyEvent::Released}));
}

// Without a display every registration fails and nothing crashes. Runs in a fresh process, before
// GDK has opened one.
TEST(X11HotkeysWithoutDisplay, RegistrationFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        const bool opened = gdk_init_check(nullptr, nullptr);
        X11HotkeyService service;
        const auto registered = service.register_hotkey(kControlShiftSpace, [](KeyEvent) {});
        const bool ok = !opened && !registered && registered.error() == "no X11 display" &&
                        service.unregister_all().has_value();
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace palvony::platform::gtk
