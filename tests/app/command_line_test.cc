#include "app/command_line.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace palvony::app {
namespace {

using Kind = CommandLine::Kind;

struct Case {
  std::vector<std::string_view> arguments;
  Kind kind;
  DesktopAction action = DesktopAction::PushToTalkPress;
  std::string_view error = "";
};

const Case kCases[] = {
    {{}, Kind::Run},
    {{"--ptt=press"}, Kind::Action, DesktopAction::PushToTalkPress},
    {{"--ptt=release"}, Kind::Action, DesktopAction::PushToTalkRelease},
    {{"--ptt=toggle"}, Kind::Action, DesktopAction::PushToTalkToggle},
    {{"--ptt", "release"}, Kind::Action, DesktopAction::PushToTalkRelease},
    {{"--mute"}, Kind::Action, DesktopAction::Mute},
    {{"--deafen"}, Kind::Action, DesktopAction::Deafen},
    {{"--help"}, Kind::Help},
    {{"-h"}, Kind::Help},
    {{"--version"}, Kind::Version},
    {{"--ptt"}, Kind::Invalid, {}, "L’option --ptt attend press, release ou toggle."},
    {{"--ptt="}, Kind::Invalid, {}, "L’option --ptt attend press, release ou toggle, pas «  »."},
    {{"--ptt=hold"}, Kind::Invalid, {}, "L’option --ptt attend press, release ou toggle, pas « hold »."},
    {{"--ptt=PRESS"}, Kind::Invalid, {}, "L’option --ptt attend press, release ou toggle, pas « PRESS »."},
    {{"--mute=on"}, Kind::Invalid, {}, "Cette option ne prend pas de valeur : « --mute=on »."},
    {{"--version=2"}, Kind::Invalid, {}, "Cette option ne prend pas de valeur : « --version=2 »."},
    {{"--origin=https://example.com"}, Kind::Invalid, {}, "Option inconnue : « --origin=https://example.com »."},
    {{"-v"}, Kind::Invalid, {}, "Option inconnue : « -v »."},
    {{"--"}, Kind::Invalid, {}, "Option inconnue : « -- »."},
    {{"https://palvony.app/"}, Kind::Invalid, {}, "Argument inattendu : « https://palvony.app/ »."},
    {{"--mute", "--deafen"}, Kind::Invalid, {}, "Une seule option à la fois."},
    {{"--help", "--version"}, Kind::Invalid, {}, "Une seule option à la fois."},
    {{"--ptt", "press", "--mute"}, Kind::Invalid, {}, "Une seule option à la fois."},
    // The first wrong argument is the one reported.
    {{"--mute", "--bogus"}, Kind::Invalid, {}, "Option inconnue : « --bogus »."},
};

TEST(CommandLine, Parses) {
  for (const auto& test : kCases) {
    std::string shown;
    for (auto argument : test.arguments) shown += std::string(argument) + " ";
    SCOPED_TRACE(shown);
    const auto line = parse_command_line(test.arguments);
    EXPECT_EQ(line.kind, test.kind);
    if (test.kind == Kind::Action) {
      EXPECT_EQ(line.action, test.action);
    }
    EXPECT_EQ(line.error, test.error);
  }
}

TEST(CommandLine, ActionNamesOnTheBus) {
  std::vector<std::string_view> names;
  for (auto action : kDesktopActions) names.push_back(action_name(action));
  EXPECT_EQ(names, (std::vector<std::string_view>{"ptt-press", "ptt-release", "ptt-toggle", "mute", "deafen"}));
}

TEST(CommandLine, VersionIsTheProductsAndTheProjects) { EXPECT_EQ(version_text(), "Palvony 0.1.1"); }

TEST(CommandLine, UsageListsEveryOption) {
  const std::string usage(usage_text());
  for (auto option : {"--ptt=press", "--ptt=release", "--ptt=toggle", "--mute", "--deafen", "--help", "--version"}) {
    EXPECT_NE(usage.find(std::string("  ") + option + " "), std::string::npos) << option;
  }
  EXPECT_TRUE(usage.starts_with("Utilisation : palvony [OPTION]\n"));
}

}  // namespace
}  // namespace palvony::app
