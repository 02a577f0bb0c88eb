// ActionHotkeys behind LetGoHotkeys, as the program stacks them: what the main page hears when the
// desktop's bindings call the actions, mixed with keys, let-goes and the shortcuts switched off.
#include "platform/action_hotkeys.hpp"

#include <X11/keysym.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_hotkeys.hpp"
#include "fakes/fake_shell.hpp"
#include "fakes/shortcut_events.hpp"
#include "platform/let_go_hotkeys.hpp"
#include "preferences/shortcuts.hpp"

namespace palvony::platform {
namespace {

using testing::kDeafenPressed;
using testing::kMutePressed;
using testing::kPttPressed;
using testing::kPttReleased;

const KeyCombination kSpace{kControlModifier | kShiftModifier, XK_space};

enum class Step {
  PttPress,
  PttRelease,
  PttToggle,
  MuteTap,
  DeafenTap,
  KeyDown,  // the backend's own key of push-to-talk
  KeyUp,
  LetGo,    // the screen locks
  Off,      // the user turns the shortcuts off
  On,
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string_view> heard;
};

using enum Step;
const auto Down = kPttPressed;
const auto Up = kPttReleased;

const Case kCases[] = {
    {"a held binding is one press and one release", {PttPress, PttRelease}, {Down, Up}},
    {"repeated presses of a held binding are one press", {PttPress, PttPress, PttPress, PttRelease}, {Down, Up}},
    {"a release without a press says nothing", {PttRelease}, {}},
    {"toggles alternate press and release", {PttToggle, PttToggle, PttToggle, PttToggle}, {Down, Up, Down, Up}},
    {"a toggle after a press releases", {PttPress, PttToggle}, {Down, Up}},
    {"mute and deafen are presses only", {MuteTap, DeafenTap, MuteTap}, {kMutePressed, kDeafenPressed, kMutePressed}},
    {"a lock lets go of a toggled push-to-talk once", {PttToggle, LetGo, LetGo}, {Down, Up}},
    {"after a lock the next toggle presses again", {PttToggle, LetGo, PttToggle, PttToggle}, {Down, Up, Down, Up}},
    {"a binding and the key held together are one press", {KeyDown, PttPress, KeyUp, PttRelease}, {Down, Up}},
    {"switched off, the actions reach nothing", {Off, PttPress, PttToggle, MuteTap, PttRelease}, {}},
    {"switching off lets go of a held binding", {PttPress, Off, PttRelease}, {Down, Up}},
    {"switched on again, they reach the page", {Off, On, PttToggle, PttToggle}, {Down, Up}},
};

struct Stack {
  explicit Stack(bool with_keys) : actions(with_keys ? ActionHotkeys(backend) : ActionHotkeys()), hotkeys(actions) {
    main_window = shell.add_window("main", "https://palvony.app/");
  }

  void switch_shortcuts(bool on) {
    ASSERT_TRUE(preferences::register_shortcuts(hotkeys, preferences::Preferences{.shortcuts = on},
                                                preferences::page_shortcuts(shell)));
  }

  testing::FakeShell shell;
  testing::FakeHotkeys backend;
  ActionHotkeys actions;
  LetGoHotkeys hotkeys;
  WindowId main_window{};
};

// The program's stacks: beside the X11 grabs (or the portal), and with the desktop's bindings only.
TEST(ActionHotkeys, WhatThePageHears) {
  for (const bool with_keys : {true, false}) {
    for (const auto& test : kCases) {
      const bool needs_keys = std::find(test.steps.begin(), test.steps.end(), KeyDown) != test.steps.end();
      if (needs_keys && !with_keys) continue;
      SCOPED_TRACE(std::string(test.name) + (with_keys ? " (with keys)" : " (bindings only)"));
      Stack stack(with_keys);
      stack.switch_shortcuts(true);
      for (const auto step : test.steps) {
        switch (step) {
          case PttPress:
            stack.actions.press("ptt");
            break;
          case PttRelease:
            stack.actions.release("ptt");
            break;
          case PttToggle:
            stack.actions.toggle("ptt");
            break;
          case MuteTap:
            stack.actions.tap("mute");
            break;
          case DeafenTap:
            stack.actions.tap("deafen");
            break;
          case KeyDown:
            ASSERT_TRUE(stack.backend.send(kSpace, KeyEvent::Pressed));
            break;
          case KeyUp:
            ASSERT_TRUE(stack.backend.send(kSpace, KeyEvent::Released));
            break;
          case LetGo:
            stack.hotkeys.let_go();
            stack.actions.forget_held();
            break;
          case Off:
            stack.switch_shortcuts(false);
            break;
          case On:
            stack.switch_shortcuts(true);
            break;
        }
      }
      const std::vector<std::string> expected(test.heard.begin(), test.heard.end());
      EXPECT_EQ(stack.shell.window(stack.main_window)->scripts, expected);
    }
  }
}

TEST(ActionHotkeys, AnswersWhetherTheActionReachedAShortcut) {
  Stack stack(false);
  EXPECT_FALSE(stack.actions.press("ptt"));
  EXPECT_FALSE(stack.actions.toggle("ptt"));
  stack.switch_shortcuts(true);
  EXPECT_TRUE(stack.actions.press("ptt"));
  EXPECT_TRUE(stack.actions.tap("mute"));
  EXPECT_FALSE(stack.actions.tap("talk"));
  stack.switch_shortcuts(false);
  EXPECT_FALSE(stack.actions.release("ptt"));
}

TEST(ActionHotkeys, BindingsOnlyRegisterWithoutKeys) {
  Stack stack(false);
  stack.switch_shortcuts(true);
  EXPECT_TRUE(stack.backend.calls.empty());
}

TEST(ActionHotkeys, ARefusedBatchLeavesTheActionsUnbound) {
  Stack stack(true);
  stack.backend.taken.push_back(kSpace);
  EXPECT_FALSE(preferences::register_shortcuts(stack.hotkeys, preferences::Preferences{.shortcuts = true},
                                               preferences::page_shortcuts(stack.shell)));
  EXPECT_FALSE(stack.actions.press("ptt"));
  EXPECT_FALSE(stack.actions.tap("mute"));
  EXPECT_TRUE(stack.shell.window(stack.main_window)->scripts.empty());
}

TEST(ActionHotkeys, AFailedUnregistrationKeepsTheNames) {
  Stack stack(true);
  stack.switch_shortcuts(true);
  stack.backend.unregister_fails = true;
  EXPECT_FALSE(stack.actions.unregister_all());
  EXPECT_TRUE(stack.actions.tap("mute"));
  EXPECT_EQ(stack.shell.window(stack.main_window)->scripts, std::vector<std::string>{std::string(kMutePressed)});
}

}  // namespace
}  // namespace palvony::platform
