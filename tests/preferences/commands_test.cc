/*
 * Runs the two preference commands, desktop_preferences and desktop_configure, against fake
 * hotkeys, a fake shell and a real temporary folder. The tests share a fixture that starts with
 * one record saved on disk, held in the store and registered as shortcuts. A test sends a JSON
 * record and then compares the reply with the places that have to agree: the file, the store, the
 * registrations and the generation counter. The cases follow the command's stages: decode the
 * argument, ask the gate, check the accelerators, find the folder, swap the registrations, save. A
 * failed command has to leave the old record in force, even when its shortcuts cannot be
 * registered again.
 */
#include "preferences/commands.hpp"

#include <X11/keysym.h>

#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "fakes/fake_hotkeys.hpp"
#include "fakes/fake_shell.hpp"
#include "fakes/inline_main_thread.hpp"
#include "support/run_task.hpp"
#include "preferences/messages.hpp"
#include "preferences/shortcuts.hpp"
#include "support/temporary_folder.hpp"

namespace palvony::preferences {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using platform::KeyCombination;

// In the fake's call log this mask prints as 5 and Alt as 8, so "register 5:6d" is Control+Shift+M
// and "register 8:6d" is Alt+M.
constexpr std::uint32_t kControlShift = platform::kControlModifier | platform::kShiftModifier;
const KeyCombination kSpace{kControlShift, XK_space};
const KeyCombination kM{kControlShift, XK_m};
const KeyCombination kD{kControlShift, XK_d};
const KeyCombination kF13{0, XK_F13};
const KeyCombination kAltM{platform::kAltModifier, XK_m};

// The record the tests start from: shortcuts on with push-to-talk on F13.
const Preferences kOld{.shortcuts = true, .ptt = "F13"};
// The exact bytes for kOld: the seven keys in a fixed order, without white space, with the default
// mute and deafen written out. Tests compare whole strings, so a change of key order or spacing in
// the writer fails them.
constexpr std::string_view kOldFile =
    R"({"presence":false,"vrDetection":false,"autoVrAudio":false,"shortcuts":true,)"
    R"("ptt":"F13","mute":"Control+Shift+KeyM","deafen":"Control+Shift+KeyD"})";
// Differs from the texts of the command's own checks, so a test can tell which stage refused.
constexpr std::string_view kGateMessage = "Commande réservée à l’application Palvony.";

class PreferencesCommands : public ::testing::Test {
 protected:
  // The gate lambda captures this and uses counters that are declared after context. That works
  // because it runs only when a command asks it, long after construction.
  PreferencesCommands()
      : context{.shell = shell,
                .main_thread = main_thread,
                .executor = io.get_executor(),
                .blocking_pool = pool,
                .check_origin = [this](platform::WindowId window, std::optional<std::string>)
                    -> asio::awaitable<platform::AdmittedOrigin> {
                  // Counted before the refusal, so a refused call counts too.
                  ++gate_calls;
                  gate_window = window;
                  if (gate_refuses) co_return core::command_error(std::string(kGateMessage));
                  co_return std::string("https://palvony.app");
                }},
        store(kOld) {
    main_window = shell.add_window("main", "https://palvony.app/");
    directory = folder.path() / "app.palvony.desktop";
    std::filesystem::create_directories(directory);
    testing::write_file(directory / "preferences.json", std::string(kOldFile));
    shell.config_folder = directory;
    // Puts F13, M and D into the fake, as if the program had started with the old record. The log
    // is cleared afterwards, so hotkeys.calls holds only what the command under test does.
    EXPECT_TRUE(register_shortcuts(hotkeys, kOld, page_shortcuts(shell)));
    hotkeys.calls.clear();
  }
  // Members are destroyed in reverse order, so the store and the shell would go before the pool.
  // Joining here lets work on the pool's thread finish while what it may use still exists.
  ~PreferencesCommands() override { pool.join(); }

  // Takes the whole argument object, so that a test can also leave out the "preferences" key or
  // give it a wrong type. The call is made as the main window, and run_task drives io until the
  // reply is there.
  core::CommandReply configure(json arguments) {
    platform::Invocation invocation{main_window, "main", "desktop_configure", std::move(arguments)};
    return testing::run_task(io, desktop_configure(context, {store, generation, hotkeys}, std::move(invocation)));
  }
  core::CommandReply configure_with(json record) { return configure(json{{"preferences", std::move(record)}}); }

  // Answers a marker text for a success or a bridge error, so a comparison with an expected
  // message fails readably and std::get cannot throw.
  std::string command_error(const core::CommandReply& reply) {
    if (reply || !std::holds_alternative<core::CommandError>(reply.error())) return "<not a command error>";
    return std::get<core::CommandError>(reply.error()).message;
  }

  // Nothing of the old state has changed: file, record, registrations, generation.
  void expect_unchanged() {
    EXPECT_EQ(testing::read_file(directory / "preferences.json"), std::string(kOldFile));
    // The file has to be alone in its folder: a temporary file left behind by a save would show up
    // here.
    EXPECT_EQ(testing::entries(directory), std::vector<std::string>{"preferences.json"});
    EXPECT_EQ(store.copy(), kOld);
    // The order is that of registration: push-to-talk, mute, deafen.
    EXPECT_EQ(hotkeys.combinations(), (std::vector<KeyCombination>{kF13, kM, kD}));
    EXPECT_EQ(generation.current(), 0u);
  }

  // The context is built from the shell, the main thread, io and the pool, so these have to stay
  // declared before it.
  asio::io_context io;
  asio::thread_pool pool{1};
  testing::FakeShell shell;
  testing::InlineMainThread main_thread;
  testing::FakeHotkeys hotkeys;
  platform::CommandContext context;
  PreferencesStore store;
  core::GenerationCounter generation;
  testing::TemporaryFolder folder;
  std::filesystem::path directory;
  platform::WindowId main_window = 0;
  int gate_calls = 0;
  platform::WindowId gate_window = 0;
  bool gate_refuses = false;
};

TEST_F(PreferencesCommands, PreferencesAnswersTheCurrentRecord) {
  platform::Invocation invocation{main_window, "main", "desktop_preferences", json::object()};
  const auto reply = testing::run_task(io, desktop_preferences(context, store, invocation));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->dump(), kOldFile);
  EXPECT_EQ(gate_window, main_window);

  gate_refuses = true;
  const auto refused = testing::run_task(io, desktop_preferences(context, store, invocation));
  ASSERT_FALSE(refused);
  EXPECT_EQ(std::get<core::CommandError>(refused.error()).message, kGateMessage);
}

// Decoding comes first: a bad argument is answered with a BridgeError, not a CommandError, before
// the gate is asked and before the hotkeys are touched.
TEST_F(PreferencesCommands, AnArgumentThatDoesNotDecodeIsTheBridgesError) {
  struct Case {
    std::string_view name;
    json arguments;
    std::string_view error;
  };
  // A record may also be an array that gives the seven fields by position, hence the case with
  // eight. A null is a value of the wrong type, not a missing key, and gets its own message.
  const Case cases[] = {
      {"missing", json::object(), "invalid args `preferences` for command `desktop_configure`: missing required key"},
      {"text for a switch", json{{"preferences", {{"shortcuts", "true"}}}},
       "invalid args `preferences` for command `desktop_configure`: `shortcuts` must be a boolean"},
      {"unknown key", json{{"preferences", {{"theme", "dark"}}}},
       "invalid args `preferences` for command `desktop_configure`: unknown key `theme`"},
      {"eight values", json{{"preferences", json::parse(R"([false,false,false,false,"a","b","c","d"])")}},
       "invalid args `preferences` for command `desktop_configure`: more than seven values"},
      {"null", json{{"preferences", nullptr}},
       "invalid args `preferences` for command `desktop_configure`: expected an object or an array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = configure(c.arguments);
    ASSERT_FALSE(reply);
    ASSERT_TRUE(std::holds_alternative<core::BridgeError>(reply.error()));
    EXPECT_EQ(std::get<core::BridgeError>(reply.error()).message, c.error);
    expect_unchanged();
  }
  EXPECT_EQ(gate_calls, 0);
  EXPECT_TRUE(hotkeys.calls.empty());
}

TEST_F(PreferencesCommands, TheGateRunsBeforeAnyCheck) {
  gate_refuses = true;
  // F1 is used twice, which the distinctness check would refuse with another message. Getting the
  // gate's text shows that the gate was asked first.
  EXPECT_EQ(command_error(configure_with({{"ptt", "F1"}, {"deafen", "F1"}})), kGateMessage);
  EXPECT_EQ(gate_calls, 1);
  EXPECT_TRUE(hotkeys.calls.empty());
  expect_unchanged();
}

TEST_F(PreferencesCommands, AcceleratorsMustBeDistinctAndOneTo64Bytes) {
  // Seven times "Control+" is 56 bytes, and "Alt+KeyM" makes it 64; "Ctrl+KeyM" makes it 65.
  // Repeating a modifier is allowed and adds nothing to the mask, so the first text means
  // Control+Alt+M.
  const std::string sixty_four = "Control+Control+Control+Control+Control+Control+Control+Alt+KeyM";
  const std::string sixty_five = "Control+Control+Control+Control+Control+Control+Control+Ctrl+KeyM";
  ASSERT_EQ(sixty_four.size(), 64u);
  ASSERT_EQ(sixty_five.size(), 65u);
  std::string e_acute_32;  // 32 characters, 64 bytes
  for (int i = 0; i < 32; ++i) e_acute_32 += "\xc3\xa9";
  struct Case {
    std::string_view name;
    json record;
    std::string_view message;
  };
  // The checks hold with shortcuts off as well. In "ptt equals mute" the clash is with the default
  // mute, because that key is left out. In the case of two-byte characters, 32 of them and an "x"
  // are 33 characters but 65 bytes, so counting characters would let it through.
  const Case cases[] = {
      {"ptt equals deafen, shortcuts off", {{"shortcuts", false}, {"ptt", "F1"}, {"deafen", "F1"}},
       messages::kInvalidShortcuts},
      {"ptt equals mute", {{"ptt", "Control+Shift+KeyM"}}, messages::kInvalidShortcuts},
      {"mute equals deafen", {{"mute", "F2"}, {"deafen", "F2"}}, messages::kInvalidShortcuts},
      {"empty", {{"mute", ""}}, messages::kInvalidShortcuts},
      {"65 bytes", {{"shortcuts", true}, {"mute", sixty_five}}, messages::kInvalidShortcuts},
      {"65 bytes of two-byte characters", {{"deafen", e_acute_32 + "x"}}, messages::kInvalidShortcuts},
      // 32 characters but 64 bytes passes the length check and fails at the parser.
      {"64 bytes of two-byte characters", {{"deafen", e_acute_32}}, messages::kUnrecognisedShortcut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(command_error(configure_with(c.record)), c.message);
    expect_unchanged();
  }

  // Exactly 64 bytes is accepted.
  const auto reply = configure_with({{"shortcuts", true}, {"mute", sixty_four}});
  ASSERT_TRUE(reply) << command_error(reply);
  EXPECT_EQ(store.copy().mute, sixty_four);
  // The record left out ptt, so the default Space is registered and not the old F13.
  EXPECT_EQ(hotkeys.combinations(),
            (std::vector<KeyCombination>{kSpace, {platform::kControlModifier | platform::kAltModifier, XK_m}, kD}));
}

// The distinctness check compares the texts as written, although both mean the same keys.
// Shortcuts is left out and so is off, which means the two never have to be registered together.
TEST_F(PreferencesCommands, TextsThatDifferOnlyInCaseAreDistinct) {
  const auto reply = configure_with({{"ptt", "Control+Shift+KeyM"}, {"mute", "control+shift+keym"}});
  ASSERT_TRUE(reply) << command_error(reply);
  EXPECT_EQ(store.copy().mute, "control+shift+keym");
}

TEST_F(PreferencesCommands, NoConfigurationDirectory) {
  // Only the shell's answer changes. expect_unchanged reads the fixture's own directory, so it can
  // still look at the old file. The empty call log shows that the folder is looked up before the
  // old shortcuts are dropped.
  shell.config_folder.reset();
  EXPECT_EQ(command_error(configure_with({{"ptt", "F1"}})), messages::kDirectoryUnavailable);
  EXPECT_TRUE(hotkeys.calls.empty());
  expect_unchanged();
}

TEST_F(PreferencesCommands, ARecordThatCannotBeEncoded) {
  // The bridge's JSON parser never yields such a text; a value built in memory can.
  EXPECT_EQ(command_error(configure_with({{"ptt", "Alt+\xff"}})), messages::kInvalidSettings);
  // The byte 0xff never occurs in UTF-8, and nlohmann::json refuses to dump such a string. The
  // record is encoded before the hotkeys are touched, so nothing has to be restored.
  EXPECT_TRUE(hotkeys.calls.empty());
  expect_unchanged();
}

TEST_F(PreferencesCommands, AnUnparsableTextFailsAlsoWithShortcutsOff) {
  // The text has modifiers but no key. It is parsed although nothing would be registered, so this
  // command cannot save a text that fails later when shortcuts are switched on.
  EXPECT_EQ(command_error(configure_with({{"shortcuts", false}, {"ptt", "Control+Shift"}})),
            messages::kUnrecognisedShortcut);
  expect_unchanged();
}

TEST_F(PreferencesCommands, AFailedRegistrationRestoresTheOldShortcuts) {
  hotkeys.taken = {kAltM};
  EXPECT_EQ(command_error(configure_with({{"shortcuts", true}, {"ptt", "F13"}, {"mute", "Alt+KeyM"}})),
            messages::kShortcutTaken);
  expect_unchanged();
  // The old set is dropped, F13 is registered and Alt+M is refused, after which deafen is not
  // tried. Two unregister_all calls then clear the partial set before the old three are registered
  // again in their usual order.
  EXPECT_EQ(hotkeys.calls, (std::vector<std::string>{"unregister_all", "register 0:ffca", "register 8:6d",
                                                     "unregister_all", "unregister_all", "register 0:ffca",
                                                     "register 5:6d", "register 5:64"}));
}

TEST_F(PreferencesCommands, WhenRestoringFailsTooNoneIsRegistered) {
  // The old registration of M stands until the command drops it. After that M is refused twice: in
  // the new set, once F14 is registered, and again in the old set. The rule is all or nothing, so
  // F13 does not stay registered alone.
  hotkeys.taken = {kM};
  EXPECT_EQ(command_error(configure_with({{"shortcuts", true}, {"ptt", "F14"}})), messages::kShortcutTaken);
  EXPECT_TRUE(hotkeys.registrations.empty());
  EXPECT_EQ(testing::read_file(directory / "preferences.json"), std::string(kOldFile));
  EXPECT_EQ(store.copy(), kOld);
}

TEST_F(PreferencesCommands, AFailedUnregistrationIsPassedOn) {
  hotkeys.unregister_fails = true;
  // Turning shortcuts off also starts with unregistering, so a refusal there ends the command
  // before the save, and the old registrations stay.
  EXPECT_EQ(command_error(configure_with({{"shortcuts", false}})), messages::kShortcutsUnavailable);
  expect_unchanged();
}

TEST_F(PreferencesCommands, AFailedSaveRestoresTheOldShortcutsAndKeepsTheRecord) {
  // A regular file stands where a parent folder is needed, so the folder cannot be created. By
  // then the old shortcuts have been dropped, and the combinations below show that they came back.
  testing::write_file(folder.path() / "blocked", "a file");
  shell.config_folder = folder.path() / "blocked" / "app.palvony.desktop";
  EXPECT_EQ(command_error(configure_with({{"shortcuts", false}})), messages::kSaveFailed);
  EXPECT_EQ(store.copy(), kOld);
  EXPECT_EQ(hotkeys.combinations(), (std::vector<KeyCombination>{kF13, kM, kD}));
  // The record has presence off by default, which would advance the generation, but only a save
  // that succeeds does so.
  EXPECT_EQ(generation.current(), 0u);
  EXPECT_EQ(testing::read_file(folder.path() / "blocked"), "a file");
}

TEST_F(PreferencesCommands, ASuccessfulSaveStoresRegistersAndAnswers) {
  const auto reply = configure_with({{"presence", true}, {"shortcuts", true}, {"ptt", "Alt+KeyM"}});
  ASSERT_TRUE(reply) << command_error(reply);
  constexpr std::string_view kNewFile =
      R"({"presence":true,"vrDetection":false,"autoVrAudio":false,"shortcuts":true,)"
      R"("ptt":"Alt+KeyM","mute":"Control+Shift+KeyM","deafen":"Control+Shift+KeyD"})";
  // The reply and the file are the same bytes, including the default mute and deafen that the
  // request left out.
  EXPECT_EQ(reply->dump(), kNewFile);
  EXPECT_EQ(testing::read_file(directory / "preferences.json"), std::string(kNewFile));
  EXPECT_EQ(testing::entries(directory), std::vector<std::string>{"preferences.json"});
  EXPECT_EQ(store.copy(), (Preferences{.presence = true, .shortcuts = true, .ptt = "Alt+KeyM"}));
  EXPECT_EQ(hotkeys.combinations(), (std::vector<KeyCombination>{kAltM, kM, kD}));
  // Presence stays on: the bridge is not ended.
  EXPECT_EQ(generation.current(), 0u);

  // The new registrations reach the main page.
  ASSERT_TRUE(hotkeys.send(kAltM, platform::KeyEvent::Pressed));
  EXPECT_EQ(shell.window(main_window)->scripts,
            std::vector<std::string>{
                R"(window.dispatchEvent(new CustomEvent('palvony:native-shortcut',{detail:{"action":"ptt","pressed":true}})))"});
}

TEST_F(PreferencesCommands, MissingKeysAreStoredWithTheirDefaults) {
  // The two values fill presence and vrDetection by position. The rest come from the defaults and
  // not from the stored record: shortcuts goes from on to off, and ptt from F13 to
  // Control+Shift+Space.
  const auto reply = configure_with(json::parse(R"([true,true])"));
  ASSERT_TRUE(reply) << command_error(reply);
  constexpr std::string_view kNewFile =
      R"({"presence":true,"vrDetection":true,"autoVrAudio":false,"shortcuts":false,)"
      R"("ptt":"Control+Shift+Space","mute":"Control+Shift+KeyM","deafen":"Control+Shift+KeyD"})";
  EXPECT_EQ(reply->dump(), kNewFile);
  EXPECT_EQ(testing::read_file(directory / "preferences.json"), std::string(kNewFile));
  EXPECT_TRUE(hotkeys.registrations.empty());

  // A null is refused and does not stand for the default; only leaving the key out does that.
  const auto without_mute = configure_with({{"mute", nullptr}});
  EXPECT_FALSE(without_mute);
  const auto reply2 = configure_with({{"shortcuts", true}, {"ptt", "F13"}, {"deafen", "F14"}});
  ASSERT_TRUE(reply2);
  EXPECT_EQ((*reply2)["mute"], "Control+Shift+KeyM");
  EXPECT_EQ(store.copy().mute, "Control+Shift+KeyM");
}

TEST_F(PreferencesCommands, EverySaveWithPresenceOffAdvancesTheGeneration) {
  ASSERT_TRUE(configure_with({{"presence", false}}));
  EXPECT_EQ(generation.current(), 1u);
  // Presence was off already, and the generation still moves from 1 to 2: what counts is the saved
  // value, not a change of it.
  ASSERT_TRUE(configure_with({{"presence", false}}));
  EXPECT_EQ(generation.current(), 2u);
  ASSERT_TRUE(configure_with({{"presence", true}}));
  EXPECT_EQ(generation.current(), 2u);
  // A failed command advances nothing.
  EXPECT_FALSE(configure_with({{"presence", false}, {"ptt", "F1"}, {"mute", "F1"}}));
  EXPECT_EQ(generation.current(), 2u);
}

TEST_F(PreferencesCommands, TheTableNamesBothCommands) {
  platform::CommandTable table;
  add_preferences_commands(table, context, store, generation, hotkeys);
  EXPECT_EQ(table.names(), (std::vector<std::string>{"desktop_configure", "desktop_preferences"}));
  // Called through the table, the command works on the fixture's own generation counter, so saving
  // with presence off takes it from 0 to 1.
  const auto reply = testing::run_task(
      io, (*table.find("desktop_configure"))({main_window, "main", "desktop_configure", {{"preferences", {{"presence", false}}}}}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(generation.current(), 1u);
}

}  // namespace
}  // namespace palvony::preferences
