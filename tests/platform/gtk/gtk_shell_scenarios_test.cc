// The real GtkShell, one scenario per test (shell_scenarios.cc), each on its own Xvfb display and
// D-Bus session started here, with empty per-user folders; the loads scenario also gets the
// loopback HTTPS test service. What the shell does here is what the app's end-to-end tests cannot
// see: every kind of command answer, events by label, window options as X sees them, failed-load
// reasons, and start-up failure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/free_port.hpp"
#include "support/plain_text_port.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

struct Run {
  int status = -1;
  std::vector<json> lines;
  std::string errors;

  std::vector<json> of_type(const std::string& type) const {
    std::vector<json> found;
    for (const auto& line : lines) {
      if (line.value("type", "") == type) found.push_back(line);
    }
    return found;
  }
  // The body of the first report that has `key`.
  json report(const std::string& key) const {
    for (const auto& line : of_type("report")) {
      if (line["body"].contains(key)) return line["body"][key];
    }
    return nullptr;
  }
  std::string x(const std::string& name) const {
    for (const auto& line : of_type("x")) {
      if (line["name"] == name) return line["output"];
    }
    return "(not inspected)";
  }
};

std::string read_file(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

class Folder {
 public:
  Folder() {
    char pattern[] = "/tmp/gtk-shell-test-XXXXXX";
    m_path = mkdtemp(pattern);
  }
  ~Folder() { fs::remove_all(m_path); }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

// Runs a scenario under its own display and bus, with a deadline.
Run run_scenario(const std::string& scenario, const std::vector<std::string>& options = {}) {
  Folder home;
  std::string command = "env XDG_CONFIG_HOME=" + (home.path() / "config").string() +
                        " XDG_DATA_HOME=" + (home.path() / "data").string() +
                        " XDG_CACHE_HOME=" + (home.path() / "cache").string() +
                        " PALVONY_TEST_SCREEN=1280x1024x24 timeout --kill-after=5 90 " +
                        quoted(PALVONY_TEST_PRIVATE_SESSION) + " " + quoted(PALVONY_GTK_SHELL_SCENARIOS) + " " + scenario;
  for (const auto& option : options) command += " " + quoted(option);
  const auto errors = home.path() / "errors.txt";
  command += " 2>" + errors.string();

  Run run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[65536];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    const auto line = json::parse(buffer, nullptr, false);
    if (!line.is_discarded()) run.lines.push_back(line);
  }
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.errors = read_file(errors);
  return run;
}

// The loopback HTTPS test service on a free port, serving pages/ with routes.json.
class TestService {
 public:
  TestService() {
    m_log = m_folder.path() / "service.log";
    const std::string pages = PALVONY_GTK_SHELL_PAGES;
    m_pid = fork();
    if (m_pid == 0) {
      const std::string root = "--root=" + pages;
      const std::string routes = "--routes=" + pages + "/routes.json";
      const std::string cert = std::string("--cert=") + PALVONY_TEST_CERTIFICATE_DIR + "/cert.pem";
      const std::string key = std::string("--key=") + PALVONY_TEST_CERTIFICATE_DIR + "/key.pem";
      const std::string log = "--log=" + m_log.string();
      execl("/usr/bin/python3", "python3", PALVONY_TEST_SERVICE, root.c_str(), routes.c_str(), "--port=0",
            "--address=127.0.0.1", cert.c_str(), key.c_str(), log.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int attempt = 0; attempt < 100 && m_port == 0; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (const auto& line : lines()) {
        if (line.value("type", "") == "listening") m_port = line.value("port", 0);
      }
    }
  }
  ~TestService() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  int port() const { return m_port; }

  std::vector<json> lines() const {
    std::vector<json> found;
    std::istringstream text(read_file(m_log));
    for (std::string line; std::getline(text, line);) {
      auto value = json::parse(line, nullptr, false);
      if (!value.is_discarded()) found.push_back(value);
    }
    return found;
  }
  std::size_t requests(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& line : lines()) count += line.value("type", "") == "request" && line.value("path", "") == path;
    return count;
  }

 private:
  Folder m_folder;
  fs::path m_log;
  pid_t m_pid = -1;
  int m_port = 0;
};

const std::string kNotAllowed = "This window may not use this command here.";

TEST(GtkShellScenario, BridgeAnswersEveryWayAndEventsGoByLabel) {
  const auto run = run_scenario("bridge");
  ASSERT_EQ(run.status, 0) << run.errors;

  const auto probe = run.report("probe");
  ASSERT_TRUE(probe.is_object()) << run.errors;
  EXPECT_EQ(probe["sync"], json::parse(R"({"resolved":{"a":[1,"é",null],"b":{"c":true}}})"));
  EXPECT_EQ(probe["later"], json::parse(R"({"resolved":{"later":true}})"));
  EXPECT_EQ(probe["dropped"], json({{"rejected", "The command ended without an answer."}}));
  EXPECT_EQ(probe["unknown"], json({{"rejected", "Unknown command."}}));
  EXPECT_EQ(probe["throws"], json({{"rejected", "The command could not be started."}}));
  EXPECT_EQ(probe["notGranted"], json({{"rejected", kNotAllowed}}));

  // Only the probe's own label's events reach it, with {event, payload}; after unlisten the
  // first handler hears nothing more, the second still does.
  EXPECT_EQ(probe["listen"], "function");
  EXPECT_EQ(probe["unlisten"], json({{"resolved", nullptr}}));
  EXPECT_EQ(probe["ticks"], json::parse(R"([{"event":"tick","payload":{"n":1}}])"));
  EXPECT_EQ(probe["numbers"], json::parse("[1,3]"));
  std::vector<json> heard;
  for (const auto& line : run.of_type("report")) {
    if (line["body"].contains("peer")) {
      EXPECT_EQ(line["label"], "peer");
      heard.push_back(line["body"]["peer"]);
    }
  }
  EXPECT_EQ(heard, std::vector<json>{json::parse(R"({"event":"tick","payload":{"n":2}})")});

  const auto lookups = run.of_type("lookup");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0]["probeLabel"], "probe");
  EXPECT_EQ(lookups[0]["peerFound"], true);
  EXPECT_EQ(lookups[0]["nobodyFound"], false);
  EXPECT_EQ(lookups[0]["probeAddress"], "palvony://localhost/bridge.html");
  const std::string folder = lookups[0]["configDirectory"];
  const std::string expected_end = "/config/app.palvony.shelltest.bridge";
  EXPECT_TRUE(folder.size() > expected_end.size() &&
              folder.compare(folder.size() - expected_end.size(), expected_end.size(), expected_end) == 0)
      << folder;
}

TEST(GtkShellScenario, EventsSentBeforeThePageListensReachItOnceItDoes) {
  const auto run = run_scenario("early-events");
  ASSERT_EQ(run.status, 0) << run.errors;
  // Two states sent before the page had loaded: the last is shown, and before the one sent after.
  EXPECT_EQ(run.report("heard"), json::parse("[2,3]")) << run.errors;
}

TEST(GtkShellScenario, AWebModuleOfAnotherBuildOpensNoWindowAndOneNoticeSaysWhy) {
  const auto run = run_scenario("other-build");
  ASSERT_EQ(run.status, 0) << run.errors;
  const auto refusals = run.of_type("refused");
  ASSERT_EQ(refusals.size(), 2u) << run.errors;
  for (const auto& refusal : refusals) {
    EXPECT_EQ(refusal["made"], false);
    EXPECT_EQ(refusal["found"], false);
    const std::string error = refusal["error"];
    EXPECT_NE(error.find(" is of build another-build, not of this program's build "), std::string::npos) << error;
  }
  // Asked for twice, said once, in the place and size of the window asked for.
  EXPECT_EQ(run.of_type("toplevels").at(0)["windows"],
            json::parse(R"([{"title": "Call", "text": "Redémarrez « Probe »."}])"));
  EXPECT_NE(run.x("notice-geometry").find("Position: 20,40"), std::string::npos) << run.x("notice-geometry");
  EXPECT_NE(run.x("notice-geometry").find("Geometry: 360x340"), std::string::npos) << run.x("notice-geometry");
}

TEST(GtkShellScenario, WindowOptionsAsXSeesThem) {
  const auto run = run_scenario("windows");
  ASSERT_EQ(run.status, 0) << run.errors;

  EXPECT_NE(run.x("plain-geometry").find("Position: 30,40"), std::string::npos) << run.x("plain-geometry");
  EXPECT_NE(run.x("plain-geometry").find("Geometry: 400x300"), std::string::npos) << run.x("plain-geometry");
  EXPECT_NE(run.x("plain-hints").find("program specified minimum size: 200 by 150"), std::string::npos)
      << run.x("plain-hints");
  EXPECT_NE(run.x("fixed-hints").find("program specified minimum size: 320 by 240"), std::string::npos)
      << run.x("fixed-hints");
  EXPECT_NE(run.x("fixed-hints").find("program specified maximum size: 320 by 240"), std::string::npos)
      << run.x("fixed-hints");
  const auto above = run.x("above-state");
  EXPECT_NE(above.find("_NET_WM_STATE(ATOM) = _NET_WM_STATE_ABOVE"), std::string::npos) << above;
  EXPECT_NE(above.find("_NET_WM_USER_TIME(CARDINAL) = 0"), std::string::npos) << above;
  // Motif hints: flags 0x2 (decorations), decorations 0.
  EXPECT_NE(above.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos) << above;
  EXPECT_NE(run.x("above-hidden").find("IsUnMapped"), std::string::npos) << run.x("above-hidden");
  EXPECT_NE(run.x("above-shown").find("IsViewable"), std::string::npos) << run.x("above-shown");

  // The first click fell through "over", which ignored the mouse, to "under"; the second, once
  // "over" took the mouse again, reached "over".
  std::vector<std::string> clicks;
  for (const auto& line : run.of_type("report")) {
    if (line["body"].contains("clicked")) clicks.push_back(line["label"]);
  }
  EXPECT_EQ(clicks, (std::vector<std::string>{"under", "over"}));
}

TEST(GtkShellScenario, FailedLoadsRefusedNavigationsAndTheLocalPolicy) {
  TestService service;
  ASSERT_NE(service.port(), 0);
  const int closed = palvony::testing::free_loopback_port();
  // Its handshake fails at once: the test service's, slow on a busy machine, could run out the
  // engine's own wait for it instead.
  palvony::testing::PlainTextPort plain;
  const auto run = run_scenario("loads", {"port=" + std::to_string(service.port()),
                                          "closed=" + std::to_string(closed),
                                          "plain=" + std::to_string(plain.port()),
                                          std::string("certificate=") + PALVONY_TEST_CERTIFICATE_DIR + "/cert.pem"});
  ASSERT_EQ(run.status, 0) << run.errors;

  // The page's two refused navigations left it where it was; neither was reported as a failure,
  // and the reachable one never reached the service. Its refused sub-frame loaded.
  const auto address = run.of_type("address");
  ASSERT_EQ(address.size(), 1u);
  EXPECT_EQ(address[0]["address"], "https://localhost:" + std::to_string(service.port()) +
                                       "/start.html?closed=" + std::to_string(closed));
  EXPECT_EQ(service.requests("/start.html"), 1u);
  EXPECT_EQ(service.requests("/refused-top.html"), 0u);
  EXPECT_EQ(service.requests("/refused-frame.html"), 1u);

  // The shell's own loads are not judged by the window's rule; each failure has its reason.
  const auto failures = run.of_type("load-failed");
  const std::string port = std::to_string(service.port());
  ASSERT_EQ(failures.size(), 2u) << run.errors;
  EXPECT_EQ(failures[0], json({{"type", "load-failed"},
                               {"address", "https://127.0.0.1:" + std::to_string(plain.port()) + "/"},
                               {"reason", "tls"}}));
  EXPECT_EQ(failures[1], json({{"type", "load-failed"},
                               {"address", "https://localhost:" + std::to_string(closed) + "/"},
                               {"reason", "network"}}));
  // A service that never answers: only the time-out ends the load.
  const auto silent = run_scenario("silent", {"port=" + port,
                                              std::string("certificate=") + PALVONY_TEST_CERTIFICATE_DIR + "/cert.pem"});
  ASSERT_EQ(silent.status, 0) << silent.errors;
  EXPECT_EQ(silent.of_type("load-failed"),
            std::vector<json>{json({{"type", "load-failed"},
                                    {"address", "https://localhost:" + port + "/silent"},
                                    {"reason", "timeout"}})});

  // A local page under its policy: the nonce style applies, other inline style and script do not,
  // and a missing page is an error (a 404) where a present one loads.
  const auto policy = json::parse(R"json({"inlineRan": false, "background": "rgb(1, 2, 3)",
                                      "colour": "rgb(0, 0, 0)", "missing": "error", "present": "load",
                                      "origin": "palvony://localhost"})json");
  EXPECT_EQ(run.report("csp"), policy);
}

TEST(GtkShellScenario, StartUpFailureAndExitStatus) {
  const auto failed = run_scenario("startup-failure");
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.errors.find("Probe could not start: broken on purpose\n"), std::string::npos) << failed.errors;
  ASSERT_EQ(failed.of_type("after-run").size(), 1u);
  EXPECT_EQ(failed.of_type("opened")[0]["opened"], true);
  // The window the hook opened did not stay.
  EXPECT_EQ(failed.of_type("after-run")[0]["windowLeft"], false);

  EXPECT_EQ(run_scenario("exit-status").status, 7);
}

}  // namespace
