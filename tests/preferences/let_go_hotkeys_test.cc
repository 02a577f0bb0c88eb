// LetGoHotkeys over FakeHotkeys: which events reach a handler when the backend's events and
// let-go signals come in every order, and what the main page hears through the shortcuts.
#include "platform/let_go_hotkeys.hpp"

#include <X11/keysym.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_hotkeys.hpp"
#include "fakes/fake_shell.hpp"
#include "fakes/shortcut_events.hpp"
#include "preferences/shortcuts.hpp"

namespace palvony::platform {
namespace {

constexpr std::uint32_t kControlShift = kControlModifier | kShiftModifier;
// These are also the default push-to-talk, mute and deafen combinations, which the last test
// relies on when it registers a record that only turns shortcuts on.
const KeyCombination kSpace{kControlShift, XK_space};
const KeyCombination kM{kControlShift, XK_m};
const KeyCombination kD{kControlShift, XK_d};

// Press and Release go in from below, through the handler that the wrapper gave the backend. LetGo
// and UnregisterAll are calls on the wrapper itself.
enum class Step {
  Press,    // the backend reports a press
  Release,  // the backend reports a release
  LetGo,    // the screen locks, the machine sleeps
  UnregisterAll,
};

// The heard list is compared whole and in order, so an extra event fails a case just as a missing
// one does.
struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<KeyEvent> heard;
};

constexpr auto P = Step::Press;
constexpr auto R = Step::Release;
constexpr auto L = Step::LetGo;
constexpr auto U = Step::UnregisterAll;
constexpr auto Down = KeyEvent::Pressed;
constexpr auto Up = KeyEvent::Released;

// What is heard alternates, starting with Down, because the wrapper remembers whether the key is
// held and passes on only events that change that. In {P, L, P, R} the press gives Down, the
// let-go gives Up and clears the held state, so the second press is new and gives Down, and its
// release gives Up. In {P, L, R} the key is no longer held when R comes, so R is dropped.
const Case kCases[] = {
    {"a tap passes through", {P, R}, {Down, Up}},
    {"a let-go releases a held key, and its late release is dropped", {P, L, R}, {Down, Up}},
    {"a let-go whose release never comes", {P, L}, {Down, Up}},
    {"a let-go with nothing held says nothing", {L}, {}},
    {"a let-go after the release says nothing", {P, R, L}, {Down, Up}},
    {"two let-goes release once", {P, L, L, R}, {Down, Up}},
    {"a press after a let-go whose release was lost is a new press", {P, L, P, R}, {Down, Up, Down, Up}},
    {"the next tap after a let-go passes through", {P, L, R, P, R}, {Down, Up, Down, Up}},
    {"a second press while held is dropped", {P, P, R}, {Down, Up}},
    {"a release without a press is dropped", {R}, {}},
    {"unregistering lets go of a held key; its late release is dropped", {P, U, R}, {Down, Up}},
    {"unregistering with nothing held says nothing", {P, R, U}, {Down, Up}},
    {"a let-go after unregistering says nothing more", {P, U, L}, {Down, Up}},
};

TEST(LetGoHotkeys, EventsInEveryOrder) {
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.name);
    testing::FakeHotkeys backend;
    LetGoHotkeys hotkeys(backend);
    std::vector<KeyEvent> heard;
    ASSERT_TRUE(hotkeys.register_hotkey(kSpace, [&](KeyEvent event) { heard.push_back(event); }));
    // The backend's own handler, kept so that it can still report after unregistering.
    ASSERT_EQ(backend.registrations.size(), 1u);
    // Has to be a copy: unregistering empties the fake's list, and the case {P, U, R} still calls
    // the handler afterwards, as a backend with an event under way would.
    const HotkeyHandler backend_handler = backend.registrations.front().handler;
    for (const auto step : test.steps) {
      switch (step) {
        case Step::Press:
          backend_handler(KeyEvent::Pressed);
          break;
        case Step::Release:
          backend_handler(KeyEvent::Released);
          break;
        case Step::LetGo:
          hotkeys.let_go();
          break;
        case Step::UnregisterAll:
          ASSERT_TRUE(hotkeys.unregister_all());
          break;
      }
    }
    EXPECT_EQ(heard, test.heard);
  }
}

TEST(LetGoHotkeys, ALetGoReachesEveryHeldCombinationOnly) {
  testing::FakeHotkeys backend;
  LetGoHotkeys hotkeys(backend);
  std::vector<std::string> heard;
  for (const auto& [combination, name] : {std::pair{kSpace, "space"}, std::pair{kM, "m"}, std::pair{kD, "d"}}) {
    // The name is copied into the handler, because the loop's pair is gone when the events come.
    ASSERT_TRUE(hotkeys.register_hotkey(combination, [&heard, name = std::string(name)](KeyEvent event) {
      heard.push_back(name + (event == KeyEvent::Pressed ? " down" : " up"));
    }));
  }
  ASSERT_TRUE(backend.send(kSpace, KeyEvent::Pressed));
  ASSERT_TRUE(backend.send(kD, KeyEvent::Pressed));
  ASSERT_TRUE(backend.send(kM, KeyEvent::Pressed));
  ASSERT_TRUE(backend.send(kM, KeyEvent::Released));
  // Space and D are held here, while M was released before, so M hears nothing more. Space comes
  // before D, which is both the order of registration and the order of the presses.
  hotkeys.let_go();
  EXPECT_EQ(heard, (std::vector<std::string>{"space down", "d down", "m down", "m up", "space up", "d up"}));
}

TEST(LetGoHotkeys, BackendRefusalsComeBackUnchanged) {
  testing::FakeHotkeys backend;
  LetGoHotkeys hotkeys(backend);
  // The fake refuses M with its own text, and the wrapper has to hand that text on without
  // wrapping or replacing it.
  backend.taken = {kM};
  const auto refused = hotkeys.register_hotkey(kM, [](KeyEvent) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "combination taken");

  std::vector<KeyEvent> heard;
  ASSERT_TRUE(hotkeys.register_hotkey(kSpace, [&](KeyEvent event) { heard.push_back(event); }));
  ASSERT_TRUE(backend.send(kSpace, KeyEvent::Pressed));
  backend.unregister_fails = true;
  // The held Space is let go of even though the backend refuses to unregister: this gives the
  // first Up in the list below. The wrapper has to keep its own entry as well, or the next press
  // would not be heard.
  const auto kept = hotkeys.unregister_all();
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), "unregister refused");
  // The refused calls are in the log too, and unregister_all is there once: the wrapper does not
  // try again.
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"register 5:6d", "register 5:20", "unregister_all"}));
  // The registration the backend kept still works, and is still let go of.
  ASSERT_TRUE(backend.send(kSpace, KeyEvent::Pressed));
  hotkeys.let_go();
  EXPECT_EQ(heard, (std::vector<KeyEvent>{Down, Up, Down, Up}));
}

// A backend that binds an application's shortcuts at once (the desktop portal) must get them as
// one batch, with their names, and its events must still be let go of.
class BatchBackend final : public HotkeyService {
 public:
  core::Expected<void, std::string> unregister_all() override { return {}; }
  // Counts the calls that a wrapper would make if it split a batch into single registrations.
  core::Expected<void, std::string> register_hotkey(const KeyCombination&, HotkeyHandler) override {
    ++single_calls;
    return {};
  }
  // Names and handlers are recorded before the refusal is looked at, so a refused batch is
  // recorded too. The handlers of later batches are added at the end, which keeps the indexes of
  // the first batch valid.
  core::Expected<void, std::string> register_hotkeys(std::vector<HotkeyRegistration> registrations) override {
    batches.push_back({});
    for (auto& registration : registrations) {
      batches.back().push_back(registration.id);
      handlers.push_back(std::move(registration.handler));
    }
    if (refuse) return core::unexpected(std::string("desktop refused"));
    return {};
  }
  int single_calls = 0;
  bool refuse = false;
  std::vector<std::vector<std::string>> batches;
  std::vector<HotkeyHandler> handlers;
};

TEST(LetGoHotkeys, ABatchReachesTheBackendAsOneAndIsLetGoOf) {
  BatchBackend backend;
  LetGoHotkeys hotkeys(backend);
  std::vector<std::string> heard;
  std::vector<HotkeyRegistration> batch;
  for (const char* id : {"ptt", "mute"}) {
    // Both entries use the same combination on purpose. Only "ptt" is pressed later and only "ptt"
    // is heard, so the held state belongs to the registration and not to the combination.
    batch.push_back({kSpace, [&heard, id](KeyEvent event) {
                       heard.push_back(std::string(id) + (event == Down ? " down" : " up"));
                     }, id, "description"});
  }
  ASSERT_TRUE(hotkeys.register_hotkeys(std::move(batch)));
  EXPECT_EQ(backend.single_calls, 0);
  EXPECT_EQ(backend.batches, (std::vector<std::vector<std::string>>{{"ptt", "mute"}}));

  ASSERT_EQ(backend.handlers.size(), 2u);
  backend.handlers[0](Down);
  hotkeys.let_go();
  backend.handlers[0](Up);  // late: already let go of
  EXPECT_EQ(heard, (std::vector<std::string>{"ptt down", "ptt up"}));

  backend.refuse = true;
  const auto refused = hotkeys.register_hotkeys({{kM, [](KeyEvent) {}, "deafen", "description"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "desktop refused");
}

TEST(LetGoHotkeys, AHandlerMayReplaceTheRegistrationsDuringALetGo) {
  testing::FakeHotkeys backend;
  LetGoHotkeys hotkeys(backend);
  int releases = 0;
  // The handler empties and refills the wrapper's registrations while let_go is still working
  // through them, so let_go must not depend on that list staying as it was.
  ASSERT_TRUE(hotkeys.register_hotkey(kSpace, [&](KeyEvent event) {
    if (event != KeyEvent::Released) return;
    ++releases;
    (void)hotkeys.unregister_all();
    (void)hotkeys.register_hotkey(kM, [](KeyEvent) {});
  }));
  ASSERT_TRUE(hotkeys.register_hotkey(kD, [](KeyEvent) {}));
  ASSERT_TRUE(backend.send(kSpace, KeyEvent::Pressed));
  hotkeys.let_go();
  // The unregister_all inside the handler lets go of held keys as well. A count of one means that
  // Space no longer counted as held when its handler ran; otherwise the release would call itself
  // again.
  EXPECT_EQ(releases, 1);
  // M was registered in the middle of the let-go and has to outlive it, while Space and D are
  // gone.
  EXPECT_EQ(backend.combinations(), std::vector<KeyCombination>{kM});
}

// Through the shortcuts to the page: a held push-to-talk is released once; mute and deafen have
// no release event, so letting go of them tells the page nothing.
TEST(LetGoHotkeys, ThePageHearsOneReleaseOfAHeldPushToTalk) {
  using testing::kMutePressed;
  using testing::kPttPressed;
  using testing::kPttReleased;
  testing::FakeShell shell;
  const auto main_window = shell.add_window("main", "https://palvony.app/");
  testing::FakeHotkeys backend;
  LetGoHotkeys hotkeys(backend);
  ASSERT_TRUE(preferences::register_shortcuts(hotkeys, preferences::Preferences{.shortcuts = true},
                                              preferences::page_shortcuts(shell)));
  // The page hears of the mute press. The let-go that follows reaches the shortcut handler as a
  // release, and for mute that runs no script.
  ASSERT_TRUE(backend.send(kM, KeyEvent::Pressed));
  hotkeys.let_go();
  ASSERT_TRUE(backend.send(kSpace, KeyEvent::Pressed));
  // The first let-go gives the page its push-to-talk release. The second finds nothing held, and
  // the two late releases below are dropped, which leaves three scripts in all.
  hotkeys.let_go();
  hotkeys.let_go();
  ASSERT_TRUE(backend.send(kSpace, KeyEvent::Released));
  ASSERT_TRUE(backend.send(kM, KeyEvent::Released));
  EXPECT_EQ(shell.window(main_window)->scripts,
            (std::vector<std::string>{std::string(kMutePressed), std::string(kPttPressed), std::string(kPttReleased)}));
}

}  // namespace
}  // namespace palvony::platform
