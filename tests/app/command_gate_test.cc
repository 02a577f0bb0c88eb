#include "app/command_gate.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_shell.hpp"
#include "support/run_task.hpp"

namespace palvony::app {
namespace {

constexpr const char* kReserved = "Commande réservée à l’application Palvony.";
constexpr const char* kUnavailable = "Origine indisponible";

// The admitted origin, or the sentence of the refusal.
std::string answer(const platform::AdmittedOrigin& verdict) {
  return verdict ? "admitted " + *verdict : verdict.error().message;
}

struct GateCase {
  const char* label;
  const char* address;   // nullptr: unreadable
  const char* expected;  // "admitted ORIGIN" or the sentence
};

TEST(JudgeCommandOrigin, Table) {
  constexpr GateCase cases[] = {
      {"main", "https://palvony.app/", "admitted https://palvony.app"},
      {"main", "https://palvony.app", "admitted https://palvony.app"},
      {"main", "https://www.palvony.app/channels/1?x#y", "admitted https://www.palvony.app"},
      {"main", "https://PALVONY.app/", "admitted https://palvony.app"},
      {"main", "https://palvony.app:443/", "admitted https://palvony.app"},
      {"main", "https://palvony.app:8443/", kReserved},
      {"main", "http://palvony.app/", kReserved},
      {"main", "https://accounts.palvony.app/", kReserved},
      {"main", "https://sub.www.palvony.app/", kReserved},
      {"main", "https://github.com/", kReserved},
      {"main", "palvony://localhost/index.html", kReserved},
      {"main", "about:blank", kReserved},
      {"overlay", "https://palvony.app/", kReserved},
      {"Main", "https://palvony.app/", kReserved},
      {"auth-1", "https://palvony.app/", kReserved},
      {"main", nullptr, kUnavailable},
      {"overlay", nullptr, kUnavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + (c.address ? c.address : "(unreadable)"));
    const auto address = c.address ? std::optional<std::string>(c.address) : std::nullopt;
    EXPECT_EQ(answer(judge_command_origin(address, c.label)), c.expected);
  }
}

TEST(JudgeCallOrigin, TheWindowMustShowTheCallersOrigin) {
  struct Case {
    const char* address;  // nullptr: unreadable
    const char* caller;
    const char* expected;
  };
  constexpr Case cases[] = {
      {"https://palvony.app/channels/2", "https://palvony.app", "admitted https://palvony.app"},
      {"https://www.palvony.app/", "https://www.palvony.app", "admitted https://www.palvony.app"},
      {"https://palvony.app/", "https://PALVONY.app:443", "admitted https://palvony.app"},
      // Both origins pass the gate, but the page that called is not the page shown now.
      {"https://palvony.app/", "https://www.palvony.app", kReserved},
      {"https://www.palvony.app/", "https://palvony.app", kReserved},
      // The window is mid-redirect to another origin: its address is no longer the caller's.
      {"https://palvony.app:8443/next", "https://palvony.app", kReserved},
      {"https://palvony.app:8443/next", "https://palvony.app:8443", kReserved},
      {"https://palvony.app/", "https://palvony.app:8443", kReserved},
      {"https://palvony.app/", "http://palvony.app", kReserved},
      {"https://palvony.app/", "null", kReserved},
      {"https://palvony.app/", "", kReserved},
      {"https://github.com/", "https://github.com", kReserved},
      {nullptr, "https://palvony.app", kUnavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address ? c.address : "(unreadable)") + " called by " + c.caller);
    const auto address = c.address ? std::optional<std::string>(c.address) : std::nullopt;
    EXPECT_EQ(answer(judge_call_origin(address, "main", c.caller)), c.expected);
  }
  EXPECT_EQ(answer(judge_call_origin("https://palvony.app/", "overlay", "https://palvony.app")), kReserved);
}

TEST(CheckCommandOrigin, JudgesWhatTheWindowShowsWhenItRuns) {
  testing::FakeShell shell;
  const auto main = shell.add_window("main", "https://palvony.app/");
  EXPECT_EQ(answer(testing::run_task(check_command_origin(shell, main, std::nullopt))), "admitted https://palvony.app");
  EXPECT_EQ(answer(testing::run_task(check_command_origin(shell, main, "https://palvony.app"))),
            "admitted https://palvony.app");

  shell.set_address(main, "https://www.palvony.app/");
  EXPECT_EQ(answer(testing::run_task(check_command_origin(shell, main, std::nullopt))),
            "admitted https://www.palvony.app");
  EXPECT_EQ(answer(testing::run_task(check_command_origin(shell, main, "https://palvony.app"))), kReserved);

  shell.set_address(main, "https://accounts.google.com/");
  EXPECT_EQ(answer(testing::run_task(check_command_origin(shell, main, std::nullopt))), kReserved);

  shell.close_window(main);
  EXPECT_EQ(answer(testing::run_task(check_command_origin(shell, main, "https://palvony.app"))), kUnavailable);
  EXPECT_EQ(answer(testing::run_task(check_command_origin(shell, main, std::nullopt))), kUnavailable);
  // The gate reads the shell's view of the window, not the main thread's address.
  EXPECT_EQ(shell.address_reads(), 0u);
}

}  // namespace
}  // namespace palvony::app
