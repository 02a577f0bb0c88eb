// The pipe against the real engine: headless Chromium, a fresh profile per test.
#include "platform/chromium/devtools_pipe.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

namespace palvony::platform::chromium {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Answer = core::Expected<json, std::string>;

class Profile {
 public:
  Profile() {
    char pattern[] = "/tmp/palvony-devtools-XXXXXX";
    m_path = mkdtemp(pattern);
  }
  ~Profile() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

EngineLaunch headless(const Profile& profile) {
  EngineLaunch launch{PALVONY_CHROMIUM,
                      {"--headless=new", "--user-data-dir=" + profile.path().string(), "--no-first-run",
                       "--no-default-browser-check", "--disable-gpu", "--log-level=3", "about:blank"}};
  // As root the engine refuses to start with its sandbox.
  if (geteuid() == 0) launch.arguments.emplace_back("--no-sandbox");
  return launch;
}

// Runs the default main context until `done` holds or 30 s have passed.
template <typename Predicate>
bool run_until(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

Answer call(DevToolsPipe& pipe, std::string_view method, json params = {}, std::string_view session = {}) {
  std::optional<Answer> answer;
  pipe.call(method, std::move(params), [&](Answer got) { answer = std::move(got); }, session);
  if (!run_until([&] { return answer.has_value(); })) return core::unexpected(std::string("no answer in time"));
  return std::move(*answer);
}

// Far more than the reader queues for the main loop before it stops reading: 36 MiB.
constexpr std::size_t kAnswerBytes = 3 * 1024 * 1024;

// A blank page of its own, attached in flat mode; its session, or nothing.
std::string page_session(DevToolsPipe& pipe) {
  const auto target = call(pipe, "Target.createTarget", {{"url", "about:blank"}});
  if (!target) return {};
  const auto attached = call(pipe, "Target.attachToTarget", {{"targetId", (*target)["targetId"]}, {"flatten", true}});
  return attached ? attached->value("sessionId", "") : "";
}

TEST(DevToolsPipe, CommandsEventsAndSessionsOverThePipe) {
  Profile profile;
  auto launched = DevToolsPipe::launch(headless(profile));
  ASSERT_TRUE(launched) << launched.error();
  auto& pipe = **launched;
  std::vector<DevToolsEvent> events;
  pipe.set_event_handler([&](const DevToolsEvent& event) { events.push_back(event); });

  const auto version = call(pipe, "Browser.getVersion");
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(version->value("protocolVersion", ""), "1.3");
  EXPECT_NE(version->value("product", "").find("Chrome/"), std::string::npos);

  // The engine's own refusal comes back as its message.
  const auto unknown = call(pipe, "Nothing.atAll");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "'Nothing.atAll' wasn't found");

  // A page of its own, attached in flat mode: its events carry its session.
  const auto target = call(pipe, "Target.createTarget", {{"url", "about:blank"}});
  ASSERT_TRUE(target) << target.error();
  const auto attached = call(pipe, "Target.attachToTarget", {{"targetId", (*target)["targetId"]}, {"flatten", true}});
  ASSERT_TRUE(attached) << attached.error();
  const std::string session = (*attached)["sessionId"];
  ASSERT_TRUE(call(pipe, "Runtime.enable", {}, session));
  const auto sum = call(pipe, "Runtime.evaluate", {{"expression", "6 * 7"}, {"returnByValue", true}}, session);
  ASSERT_TRUE(sum) << sum.error();
  EXPECT_EQ((*sum)["result"]["value"], 42);
  const bool context_seen = std::any_of(events.begin(), events.end(), [&](const DevToolsEvent& event) {
    return event.method == "Runtime.executionContextCreated" && event.session_id == session;
  });
  EXPECT_TRUE(context_seen);

  // A large answer arrives whole.
  const auto large = call(pipe, "Runtime.evaluate",
                          {{"expression", "'x'.repeat(3 * 1024 * 1024)"}, {"returnByValue", true}}, session);
  ASSERT_TRUE(large) << large.error();
  EXPECT_EQ((*large)["result"]["value"].get<std::string>().size(), 3u * 1024 * 1024);
}

// More than the reader queues for the main loop (it then stops reading until the loop catches
// up): every answer still arrives whole, in the order it was sent.
TEST(DevToolsPipe, ABacklogBeyondWhatIsQueuedArrivesWholeAndInOrder) {
  Profile profile;
  auto launched = DevToolsPipe::launch(headless(profile));
  ASSERT_TRUE(launched) << launched.error();
  auto& pipe = **launched;
  const std::string session = page_session(pipe);
  ASSERT_FALSE(session.empty());

  constexpr int kAnswers = 12;
  std::vector<int> order;
  std::vector<std::size_t> sizes;
  for (int index = 0; index < kAnswers; ++index) {
    const std::string expression = "String.fromCharCode(97 + " + std::to_string(index) + ").repeat(" +
                                   std::to_string(kAnswerBytes) + ")";
    pipe.call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}},
              [&, index](Answer answer) {
                order.push_back(index);
                const std::string value = answer ? (*answer)["result"].value("value", "") : "";
                sizes.push_back(value.find_first_not_of(static_cast<char>('a' + index)) == std::string::npos
                                    ? value.size()
                                    : 0);
              },
              session);
  }
  // The engine answers while the loop is not run: the backlog waits in the reader and the pipe.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_TRUE(run_until([&] { return order.size() == kAnswers; }));
  for (int index = 0; index < kAnswers; ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(order[index], index);
    EXPECT_EQ(sizes[index], kAnswerBytes);
  }
}

TEST(DevToolsPipe, TheEngineEndingFailsWaitingCallsAndReportsItsStatus) {
  Profile profile;
  auto launched = DevToolsPipe::launch(headless(profile));
  ASSERT_TRUE(launched) << launched.error();
  auto& pipe = **launched;
  std::optional<int> status;
  pipe.set_exit_handler([&](int wait_status) { status = wait_status; });
  ASSERT_TRUE(call(pipe, "Browser.getVersion"));

  std::optional<Answer> closing;
  pipe.call("Browser.close", {}, [&](Answer answer) { closing = std::move(answer); });
  ASSERT_TRUE(run_until([&] { return status.has_value(); }));
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_FALSE(pipe.running());
  ASSERT_TRUE(closing.has_value());

  // A call after the end is answered, later, with the reason.
  bool answered_at_once = false;
  std::optional<Answer> late;
  pipe.call("Browser.getVersion", {}, [&](Answer answer) { late = std::move(answer); });
  answered_at_once = late.has_value();
  EXPECT_FALSE(answered_at_once);
  ASSERT_TRUE(run_until([&] { return late.has_value(); }));
  ASSERT_FALSE(*late);
  EXPECT_EQ(late->error(), "the engine has ended");
}

TEST(DevToolsPipe, AProgramThatCannotStartIsRefusedAtLaunch) {
  const auto launched = DevToolsPipe::launch({"/nonexistent/chromium", {}});
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), "/nonexistent/chromium: No such file or directory");
}

TEST(DevToolsPipe, DestroyingThePipeEndsTheEngine) {
  Profile profile;
  pid_t pid = 0;
  {
    auto launched = DevToolsPipe::launch(headless(profile));
    ASSERT_TRUE(launched) << launched.error();
    ASSERT_TRUE(call(**launched, "Browser.getVersion"));
    pid = (*launched)->pid();
    // With a backlog the reader has stopped reading for: destroying the pipe must not wait on it.
    const std::string session = page_session(**launched);
    ASSERT_FALSE(session.empty());
    for (int index = 0; index < 12; ++index) {
      (*launched)->call("Runtime.evaluate",
                        {{"expression", "'x'.repeat(" + std::to_string(kAnswerBytes) + ")"}, {"returnByValue", true}},
                        [](Answer) {}, session);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // Reaped by the destructor: the process is gone, not a zombie.
  EXPECT_EQ(kill(pid, 0), -1);
}

}  // namespace
}  // namespace palvony::platform::chromium
