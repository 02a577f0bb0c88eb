#include "preferences/shortcuts.hpp"

#include <X11/keysym.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_hotkeys.hpp"
#include "fakes/fake_shell.hpp"
#include "preferences/messages.hpp"
#include "fakes/shortcut_events.hpp"

namespace palvony::preferences {
namespace {

using testing::kPttPressed;
using testing::kPttReleased;
using testing::kMutePressed;
using testing::kDeafenPressed;

using platform::KeyCombination;
using platform::KeyEvent;

constexpr std::uint32_t kControlShift = platform::kControlModifier | platform::kShiftModifier;
const KeyCombination kSpace{kControlShift, XK_space};
const KeyCombination kM{kControlShift, XK_m};
const KeyCombination kD{kControlShift, XK_d};

Preferences shortcuts_on() { return Preferences{.shortcuts = true}; }

class Shortcuts : public ::testing::Test {
 protected:
  core::Expected<void, core::CommandError> register_record(const Preferences& record) {
    return register_shortcuts(hotkeys, record, page_shortcuts(shell));
  }

  testing::FakeShell shell;
  testing::FakeHotkeys hotkeys;
};

TEST_F(Shortcuts, RegistersTheThreeDefaultsInOrder) {
  ASSERT_TRUE(register_record(shortcuts_on()));
  EXPECT_EQ(hotkeys.combinations(), (std::vector<KeyCombination>{kSpace, kM, kD}));
  EXPECT_EQ(hotkeys.calls, (std::vector<std::string>{"unregister_all", "register 5:20", "register 5:6d",
                                                     "register 5:64"}));
}

TEST_F(Shortcuts, SwitchedOffRemovesEveryRegistration) {
  ASSERT_TRUE(register_record(shortcuts_on()));
  hotkeys.calls.clear();
  ASSERT_TRUE(register_record(Preferences{}));
  EXPECT_TRUE(hotkeys.registrations.empty());
  EXPECT_EQ(hotkeys.calls, std::vector<std::string>{"unregister_all"});
}

TEST_F(Shortcuts, ATextThatDoesNotParseChangesNothing) {
  const Preferences unparsable[] = {
      {.shortcuts = true, .ptt = "Control+Shift"},
      {.shortcuts = true, .mute = "KeyM+Control"},
      {.shortcuts = true, .deafen = "Control++KeyD"},
      {.shortcuts = false, .deafen = "Control+KeyD+KeyE"},
  };
  ASSERT_TRUE(register_record(shortcuts_on()));
  hotkeys.calls.clear();
  for (const auto& record : unparsable) {
    SCOPED_TRACE(record.ptt + " " + record.mute + " " + record.deafen);
    const auto registered = register_record(record);
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().message, messages::kUnrecognisedShortcut);
    EXPECT_TRUE(hotkeys.calls.empty());
    EXPECT_EQ(hotkeys.combinations(), (std::vector<KeyCombination>{kSpace, kM, kD}));
  }
}

TEST_F(Shortcuts, AFailedUnregistrationIsReported) {
  hotkeys.unregister_fails = true;
  const auto registered = register_record(shortcuts_on());
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().message, messages::kShortcutsUnavailable);
  EXPECT_EQ(hotkeys.calls, std::vector<std::string>{"unregister_all"});
}

TEST_F(Shortcuts, ATakenCombinationLeavesNoneRegistered) {
  hotkeys.taken = {kM};
  const auto registered = register_record(shortcuts_on());
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().message, messages::kShortcutTaken);
  EXPECT_TRUE(hotkeys.registrations.empty());
  EXPECT_EQ(hotkeys.calls,
            (std::vector<std::string>{"unregister_all", "register 5:20", "register 5:6d", "unregister_all"}));
}

TEST_F(Shortcuts, LowerCaseDefaultsNameTheSameKeys) {
  ASSERT_TRUE(register_record(
      {.shortcuts = true, .ptt = "control+shift+space", .mute = "control+shift+keym", .deafen = "ctrl+shift+d"}));
  EXPECT_EQ(hotkeys.combinations(), (std::vector<KeyCombination>{kSpace, kM, kD}));
}

TEST_F(Shortcuts, KeyEventsReachTheMainPage) {
  const auto main_window = shell.add_window("main", "https://palvony.app/");
  const auto other_window = shell.add_window("overlay", "palvony://localhost/overlay.html");
  ASSERT_TRUE(register_record(shortcuts_on()));
  for (const auto& combination : {kSpace, kM, kD}) {
    ASSERT_TRUE(hotkeys.send(combination, KeyEvent::Pressed));
    ASSERT_TRUE(hotkeys.send(combination, KeyEvent::Released));
  }
  EXPECT_EQ(shell.window(main_window)->scripts,
            (std::vector<std::string>{std::string(kPttPressed), std::string(kPttReleased), std::string(kMutePressed),
                                      std::string(kDeafenPressed)}));
  EXPECT_TRUE(shell.window(other_window)->scripts.empty());
}

TEST_F(Shortcuts, EventsWithoutAMainWindowAreDropped) {
  const auto other_window = shell.add_window("overlay", "palvony://localhost/overlay.html");
  ASSERT_TRUE(register_record(shortcuts_on()));
  ASSERT_TRUE(hotkeys.send(kSpace, KeyEvent::Pressed));
  ASSERT_TRUE(hotkeys.send(kM, KeyEvent::Pressed));
  EXPECT_TRUE(shell.window(other_window)->scripts.empty());
  EXPECT_TRUE(shell.calls.empty());

  const auto main_window = shell.add_window("main", "https://palvony.app/");
  shell.failing.insert("evaluate");
  ASSERT_TRUE(hotkeys.send(kSpace, KeyEvent::Released));
  shell.failing.clear();
  ASSERT_TRUE(hotkeys.send(kSpace, KeyEvent::Pressed));
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"evaluate main", "evaluate main"}));
  EXPECT_EQ(shell.window(main_window)->scripts, std::vector<std::string>{std::string(kPttPressed)});
}

}  // namespace
}  // namespace palvony::preferences
