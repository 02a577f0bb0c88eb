/*
 * Checks how processes are read from /proc, from the text parsers up to a whole listing. The
 * parser tests work on literal lines, FakeProcTree builds a temporary directory that ProcLister
 * reads in place of /proc, and RealProcesses spawns children and finds them through the real one.
 * A listed process joins several sources: its name comes from the command line and comm, its start
 * from the boot time plus its start ticks turned into seconds.
 */
#include "platform/linux/proc_lister.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "presence/activity_scan.hpp"

// POSIX leaves this declaration to the program; spawn() passes the environment on to the children
// unchanged.
extern char** environ;

namespace palvony::platform {
namespace {

namespace fs = std::filesystem;

// Fields 3 to 21 of a stat line, then 22 (start time) and a few more.
constexpr std::string_view kAfterComm = " S 1 1 1 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 123456 1000 200 18446744073709551615";

TEST(ParseStat, CommMayHoldSpacesAndParentheses) {
  struct Case {
    std::string comm;
  };
  // Only the last closing parenthesis ends the name. In the final case the name itself looks like
  // an end followed by fields, and stopping at the first one would give an empty name.
  const Case cases[] = {{"bash"}, {"Web Content"}, {"a) b (c"}, {"x)"}, {"("}, {""}, {"))) S 1 2 3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comm);
    const auto fields = parse_stat("4242 (" + c.comm + ")" + std::string(kAfterComm) + "\n");
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(fields->comm, c.comm);
    EXPECT_EQ(fields->start_ticks, 123456u);
  }
}

TEST(ParseStat, RefusesBrokenLines) {
  // In turn: nothing, no parentheses, no closing one, too few fields to reach the start time, and
  // a start time that is not a number.
  for (std::string_view line : {"", "12 bash S 1", "12 (bash S 1 2", "12 (bash) S 1 2 3", "12 (x) S 1 1 1 0 -1 4194560 "
                                "100 0 0 0 1 2 0 0 20 0 1 0 notanumber 1000"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(parse_stat(line).has_value());
  }
}

TEST(ParseBootTime, ReadsTheBtimeLine) {
  EXPECT_EQ(parse_boot_time("cpu  1 2 3\nintr 5\nbtime 1767160000\nprocesses 9\n"), 1767160000u);
  EXPECT_EQ(parse_boot_time("btime 17\n"), 17u);
  // "btimes" begins with the key but is another word, so the whole word has to match.
  EXPECT_FALSE(parse_boot_time("cpu 1\nbtimes 3\n").has_value());
  EXPECT_FALSE(parse_boot_time("btime x\n").has_value());
}

TEST(ExecutableName, Table) {
  struct Case {
    std::string_view argv0;
    std::string_view comm;
    std::string_view expected;
  };
  // The kernel cuts comm to 15 characters, so "RobloxPlayerBet" is completed from the last part of
  // argv[0], split at either kind of slash. Where that part does not fit comm, as "python" against
  // "python3" or the "0" of "pts/0", comm stands.
  constexpr Case cases[] = {
      {"/usr/bin/python3.11", "python3.11", "python3.11"},
      {"C:\\Games\\RobloxPlayerBeta.exe", "RobloxPlayerBet", "RobloxPlayerBeta.exe"},
      {"Z:/home/u/Games\\vrchat/VRChat.exe", "VRChat.exe", "VRChat.exe"},
      {"/opt/app/virtualdesktop.streamer", "virtualdesktop.", "virtualdesktop.streamer"},
      {"./tool", "tool", "tool"},
      {"tool", "tool", "tool"},
      {"", "kworker/0:1", "kworker/0:1"},
      {"/a/b/", "b", "b"},
      {"sshd: user@pts/0", "sshd", "sshd"},
      {"python", "python3", "python3"},
      {"/usr/bin/other", "renamed", "renamed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv0);
    EXPECT_EQ(executable_name(c.argv0, c.comm), c.expected);
  }
}

class FakeProcTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/palvony-proc-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }

  // Content goes out by its length, so the NULs inside a cmdline are kept.
  void write(const fs::path& relative, std::string_view content) {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative, std::ios::binary) << content;
  }

  fs::path root;
};

TEST_F(FakeProcTree, ListsReadableProcessesInOrderAndSkipsTheRest) {
  write("stat", "cpu 1 2\nbtime 1000000\n");
  const auto hz = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  // One tick short of 43 seconds: at 100 ticks a second that is 4299, which must round down to 42
  // and give 1000042. The rate is asked of the system because it can differ.
  write("7/stat", "7 (RobloxPlayerBet) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " + std::to_string(hz * 42 + hz - 1) + " 1 2\n");
  // The length is given because the arguments are separated by NULs, and a plain C string would
  // end at the first.
  write("7/cmdline", std::string("C:\\Games\\RobloxPlayerBeta.exe\0--flag\0", 38));
  write("8/cmdline", std::string("gone\0", 5));  // ended before its stat was read
  write("9/stat", "9 (kthreadd) S 0 0 0 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 0 1 2\n");
  // Kernel threads have an empty cmdline, so the name has to come from comm. Zero start ticks give
  // the boot time itself.
  write("9/cmdline", "");
  // This and the next entry have well-formed stat lines; only directory names that are not all
  // digits keep them out.
  write("self/stat", "1 (self) S 0 0 0 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5 1 2\n");
  write("10x/stat", "1 (odd) S 0 0 0 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5 1 2\n");

  auto processes = ProcLister(root).list();
  // Sorted so that the order of the directory entries does not matter; capitals come before small
  // letters.
  std::sort(processes.begin(), processes.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  const std::vector<ProcessInfo> expected{{"RobloxPlayerBeta.exe", 1000042}, {"kthreadd", 1000000}};
  EXPECT_EQ(processes, expected);
}

TEST_F(FakeProcTree, MissingRootGivesNothing) {
  EXPECT_TRUE(ProcLister(root / "absent").list().empty());
}

// Copies of /bin/sleep under a catalog name and a VR runtime name, one started with a
// Windows-style argv[0], found through the real /proc.
class RealProcesses : public FakeProcTree {
 protected:
  // Gives the child a name in argv[0] independent of the file it runs. Each child is recorded for
  // TearDown, and the 30 seconds bound its life should TearDown not run.
  pid_t spawn(const fs::path& program, const std::string& argv0) {
    std::string seconds = "30";
    char* argv[] = {const_cast<char*>(argv0.c_str()), seconds.data(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    if (pid > 0) children.push_back(pid);
    return pid;
  }
  // Children are killed and reaped before the base removes the directory holding their programs.
  void TearDown() override {
    for (pid_t pid : children) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    FakeProcTree::TearDown();
  }
  std::vector<pid_t> children;
};

TEST_F(RealProcesses, FindsFullNamesAndStartTimes) {
  const auto game = root / "RobloxPlayerBeta.exe";
  const auto runtime = root / "virtualdesktop.streamer";
  fs::copy_file("/bin/sleep", game);
  fs::copy_file("/bin/sleep", runtime);
  // Whole seconds on the wall clock, the scale of the listed start times.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  spawn(game, "C:\\Games\\RobloxPlayerBeta.exe");
  spawn(runtime, runtime.string());
  const auto after = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();

  // exec has replaced the spawned image once comm shows the copy's name; wait for that, bounded.
  // Another run of this test may have the same names at the same time, so look for ours among
  // all that match: one of each name, started while this test spawned them.
  ProcLister lister;
  const auto started_here = [&](const std::vector<ProcessInfo>& processes, std::string_view name) {
    // Boot time and start ticks are whole seconds and ticks, so allow their rounding.
    return std::any_of(processes.begin(), processes.end(), [&](const ProcessInfo& process) {
      // With before and after both 1000, starts from 998 to 1002 are accepted.
      return process.name == name && static_cast<std::int64_t>(process.start) >= before - 2 &&
             static_cast<std::int64_t>(process.start) <= after + 2;
    });
  };
  bool found = false;
  // At most 200 tries with 10 ms between them, about two seconds of waiting plus the listings.
  for (int attempt = 0; attempt < 200 && !found; ++attempt) {
    const auto processes = lister.list();
    found = started_here(processes, "RobloxPlayerBeta.exe") && started_here(processes, "virtualdesktop.streamer");
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(found);

  // Runs only once both children are listed under their full names, since the scan reads through
  // the same lister.
  const auto scan = presence::scan_activity(lister, true, true, {"roblox"});
  EXPECT_EQ(scan.detected, std::vector<std::string>{"roblox"});
  EXPECT_TRUE(scan.virtual_desktop);
  EXPECT_TRUE(scan.vr);
}

}  // namespace
}  // namespace palvony::platform
