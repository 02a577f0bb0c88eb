// The Chromium shell with the real engine on a private X display, against the loopback HTTPS
// test service: the main window's set-up, and the navigation rule applied at the request.
#include "platform/chromium/chromium_shell.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <cstdio>
#include <fstream>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "close_request.hpp"
#include "support/loopback_service.hpp"
#include "support/free_port.hpp"
#include "support/plain_text_port.hpp"

namespace palvony::platform::chromium {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A command's standard output, without its last line break.
std::string run_tool(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    pclose(pipe);
  }
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return output;
}

// The test certificate's public key hash, which the engine is told to trust.
std::string certificate_key_hash() {
  const std::string command = "openssl x509 -in '" + testing::test_certificate().string() +
                              "' -pubkey -noout | openssl pkey -pubin -outform der"
                              " | openssl dgst -sha256 -binary | base64";
  return run_tool(command);
}

// Runs the default main context until `done` holds or `limit` has passed. The shell answers the
// engine from this loop, so a test never waits without running it.
template <typename Predicate>
bool run_until(Predicate done, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class ChromiumShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/palvony-chromium-shell-XXXXXX";
    profile = mkdtemp(pattern);
    write_file(service.root() / "start.html", "<!doctype html><title>Start</title><p>start</p>");
    write_file(service.root() / "second.html", "<!doctype html><title>Second</title><p>second</p>");
    write_file(service.root() / "refused-top.html", "<!doctype html><title>Refused</title>");
    // A hop the rule allows whose redirect it does not.
    service.set_routes(R"([{"method": "GET", "path": "/hop", "status": 302,
                            "headers": {"Location": "/refused-top.html"}, "raw": ""}])");
  }
  void TearDown() override {
    shell.reset();
    // What the engine was told and said last, to tell why a step never came.
    if (HasFailure()) {
      for (const auto& line : protocol) std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::error_code ignored;
    fs::remove_all(profile, ignored);
  }

  ChromiumConfig config() {
    ChromiumConfig config;
    config.program = PALVONY_CHROMIUM;
    config.profile = profile;
    config.flags = {"--ignore-certificate-errors-spki-list=" + certificate_key_hash(), "--disable-gpu",
                    "--log-level=3"};
    if (geteuid() == 0) config.flags.emplace_back("--no-sandbox");
    config.on_engine_exit = [this](int status) { engine_status = status; };
    config.trace = [this](const std::string& message) {
      protocol.push_back(message.substr(0, 300));
      if (protocol.size() > 300) protocol.pop_front();
    };
    return config;
  }

  WindowOptions main_window() {
    WindowOptions options;
    options.label = "main";
    options.address = service.origin() + "/start.html";
    options.inner_size = {800, 600};
    const std::string origin = service.origin();
    options.navigation_handler = [origin](const std::string& address) {
      return address.rfind(origin + "/", 0) == 0 && address.find("refused") == std::string::npos;
    };
    return options;
  }

  std::size_t requests_of(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : service.requests()) count += request.value("path", "") == path;
    return count;
  }

  bool shows(WindowId window, const std::string& path) {
    return run_until([&] { return shell->current_address(window) == service.origin() + path; });
  }

  testing::LoopbackService service;
  fs::path profile;
  std::unique_ptr<ChromiumShell> shell;
  std::optional<int> engine_status;
  std::deque<std::string> protocol;
};

TEST_F(ChromiumShellTest, TheMainWindowKeepsToTheRuleAtTheRequest) {
  auto settings = config();
  settings.pages["own.html"] = LocalPage{"text/html; charset=utf-8", "<!doctype html><title>Own</title>"};
  shell = std::make_unique<ChromiumShell>(settings);
  auto window = shell->create_window(main_window());
  ASSERT_TRUE(window) << window.error();
  EXPECT_EQ(shell->find_window("main"), *window);
  EXPECT_EQ(shell->window_label(*window), "main");
  ASSERT_TRUE(shows(*window, "/start.html"));
  EXPECT_EQ(shell->window_view(*window)->label, "main");

  // A redirect to a refused address is stopped before the request for it leaves.
  ASSERT_TRUE(shell->evaluate_script(*window, "location.href = '/hop'"));
  ASSERT_TRUE(run_until([&] { return requests_of("/hop") == 1; }));
  // Given time to go wrong: a request let through would be logged within this.
  const auto settle = std::chrono::steady_clock::now() + 1s;
  run_until([&] { return std::chrono::steady_clock::now() >= settle; });
  EXPECT_EQ(requests_of("/refused-top.html"), 0u);
  EXPECT_EQ(shell->current_address(*window), service.origin() + "/start.html");

  // A blank page commits without a request: the page side cancels the navigation, whatever the
  // page did to the functions it would use, and the page stays without being loaded again.
  ASSERT_TRUE(shell->evaluate_script(*window, R"js(
    Event.prototype.preventDefault = () => {};
    Object.defineProperty(Event.prototype, 'cancelable', {get: () => false});
    Object.defineProperty(NavigationDestination.prototype, 'url', {get: () => 'https://localhost/'});
    location.href = 'about:blank';)js"));
  const auto blank = std::chrono::steady_clock::now() + 1s;
  run_until([&] { return std::chrono::steady_clock::now() >= blank; });
  EXPECT_EQ(requests_of("/start.html"), 1u);
  EXPECT_EQ(shell->current_address(*window), service.origin() + "/start.html");

  // A page's own navigation to a refused address is stopped as the redirect was.
  ASSERT_TRUE(shell->evaluate_script(*window, "location.href = '/refused-top.html'"));
  const auto refused = std::chrono::steady_clock::now() + 1s;
  run_until([&] { return std::chrono::steady_clock::now() >= refused; });
  EXPECT_EQ(requests_of("/refused-top.html"), 0u);
  EXPECT_EQ(shell->current_address(*window), service.origin() + "/start.html");

  // Nor may the page take the window to one of the program's own pages: only the shell does.
  ASSERT_TRUE(shell->evaluate_script(*window, "location.href = 'https://app.palvony.invalid/own.html'"));
  const auto own = std::chrono::steady_clock::now() + 1s;
  run_until([&] { return std::chrono::steady_clock::now() >= own; });
  EXPECT_EQ(shell->current_address(*window), service.origin() + "/start.html");

  // The shell's own loads go where they are sent.
  ASSERT_TRUE(shell->load(*window, PageKind::Local, "own.html"));
  ASSERT_TRUE(run_until([&] { return shell->current_address(*window) == "https://app.palvony.invalid/own.html"; }));
  ASSERT_TRUE(shell->load(*window, PageKind::Remote, service.origin() + "/second.html"));
  ASSERT_TRUE(shows(*window, "/second.html"));

  shell->exit(0);
  ASSERT_TRUE(run_until([&] { return engine_status.has_value(); }));
  EXPECT_TRUE(WIFEXITED(*engine_status));
  EXPECT_FALSE(shell->engine_pid().has_value());
}

TEST_F(ChromiumShellTest, FailedLoadsAreToldWithTheirReasonAndRefusalsAreNot) {
  // The loads that fail by themselves never meet the time-out, however slow the machine; the
  // silent service's load, which only the time-out ends, is tried last with a short one.
  service.set_routes(R"([{"method": "GET", "path": "/silent", "delay": 60000, "raw": ""},
                          {"method": "GET", "path": "/hop", "status": 302,
                           "headers": {"Location": "/refused-top.html"}, "raw": ""}])");
  testing::PlainTextPort plain;
  const int closed = testing::free_loopback_port();
  auto settings = config();
  settings.load_timeout = 5min;
  shell = std::make_unique<ChromiumShell>(settings);
  std::vector<std::pair<std::string, std::string>> failures;
  auto options = main_window();
  const std::string origin = service.origin();
  options.navigation_handler = [origin](const std::string& address) {
    return address.find("refused") == std::string::npos;
  };
  options.load_failed_handler = [&](const std::string& address, const std::string& reason) {
    failures.emplace_back(address, reason);
  };
  auto window = shell->create_window(options);
  ASSERT_TRUE(window) << window.error();
  ASSERT_TRUE(shows(*window, "/start.html"));

  const std::string refused_port = "https://localhost:" + std::to_string(closed) + "/";
  const std::vector<std::pair<std::string, std::string>> expected{
      {refused_port, "network"},
      {"https://127.0.0.1:" + std::to_string(plain.port()) + "/", "tls"},
  };
  for (const auto& [address, reason] : expected) {
    SCOPED_TRACE(address);
    const auto before = failures.size();
    ASSERT_TRUE(shell->load(*window, PageKind::Remote, address));
    ASSERT_TRUE(run_until([&] { return failures.size() > before; }, 40s));
    EXPECT_EQ(failures.back(), std::make_pair(address, reason));
  }
  // A navigation the rule refuses is not a failure, and the window stays where it was.
  ASSERT_TRUE(shell->load(*window, PageKind::Remote, origin + "/start.html"));
  ASSERT_TRUE(shows(*window, "/start.html"));
  const auto before = failures.size();
  ASSERT_TRUE(shell->evaluate_script(*window, "location.href = '/refused-top.html'"));
  ASSERT_TRUE(shell->evaluate_script(*window, "setTimeout(() => { location.href = '/second.html'; }, 500)"));
  ASSERT_TRUE(shows(*window, "/second.html"));
  // Nor is a redirect that the rule refuses.
  ASSERT_TRUE(shell->evaluate_script(*window, "location.href = '/hop'"));
  ASSERT_TRUE(run_until([&] { return requests_of("/hop") == 1; }));
  ASSERT_TRUE(shell->evaluate_script(*window, "setTimeout(() => { location.href = '/start.html'; }, 1000)"));
  ASSERT_TRUE(shows(*window, "/start.html"));
  EXPECT_EQ(failures.size(), before);

  shell.reset();
  failures.clear();
  settings.load_timeout = 1500ms;
  shell = std::make_unique<ChromiumShell>(settings);
  options.address = origin + "/silent";
  ASSERT_TRUE(shell->create_window(options));
  ASSERT_TRUE(run_until([&] { return !failures.empty(); }, 40s));
  EXPECT_EQ(failures, (std::vector<std::pair<std::string, std::string>>{{origin + "/silent", "timeout"}}));
}

// The program's own pages come from memory under their origin, with their policy: its nonce
// style applies, inline script and other style do not, a missing page is a 404.
TEST_F(ChromiumShellTest, OwnPagesAreServedFromMemoryUnderTheirPolicy) {
  auto settings = config();
  const std::string report = service.origin() + "/policy-report";
  settings.content_policy = "default-src 'self'; script-src 'self'; style-src 'self'";
  settings.pages["policy.html"] = {"text/html; charset=utf-8", R"html(<!doctype html><title>Policy</title>
<style nonce="{{PALVONY_STYLE_NONCE}}">body { background: rgb(1, 2, 3); }</style>
<style>p { color: rgb(4, 5, 6); }</style><p id="text">policy</p>
<script>window.inlineRan = true;</script><script src="policy.js"></script>)html"};
  settings.pages["policy.js"] = {"text/javascript; charset=utf-8", R"js((async () => {
  const loads = (address) => new Promise((resolve) => {
    const script = document.createElement('script');
    script.onload = () => resolve('load');
    script.onerror = () => resolve('error');
    script.src = address;
    document.head.appendChild(script);
  });
  const body = {
    inlineRan: window.inlineRan === true,
    background: getComputedStyle(document.body).backgroundColor,
    colour: getComputedStyle(document.getElementById('text')).color,
    missing: await loads('missing.js'),
    origin: location.origin,
    secure: window.isSecureContext,
  };
  // Told by a navigation: a page of this origin may not fetch from the loopback service.
  location.href = new URLSearchParams(location.search).get('report') + '?' + encodeURIComponent(JSON.stringify(body));
})();)js"};
  shell = std::make_unique<ChromiumShell>(settings);
  auto options = main_window();
  options.page = PageKind::Local;
  options.address = "policy.html?report=" + report;
  auto window = shell->create_window(options);
  ASSERT_TRUE(window) << window.error();
  const auto is_report = [](const nlohmann::json& r) { return r.value("path", "") == "/policy-report"; };
  ASSERT_TRUE(run_until([&] { return !service.wait_for(is_report, 1, 0ms).empty(); }));
  const std::string query = service.wait_for(is_report, 1, 0ms).front().value("query", "");
  char* decoded = g_uri_unescape_string(query.c_str(), nullptr);
  const auto body = nlohmann::json::parse(decoded ? decoded : "", nullptr, false);
  g_free(decoded);
  EXPECT_EQ(body, nlohmann::json::parse(R"json({"inlineRan": false, "background": "rgb(1, 2, 3)",
      "colour": "rgb(0, 0, 0)", "missing": "error", "origin": "https://app.palvony.invalid", "secure": true})json"));
  EXPECT_TRUE(shell->is_local_address("https://app.palvony.invalid/policy.html"));
  EXPECT_FALSE(shell->is_local_address(service.origin() + "/policy.html"));
}

// The bridge on a page of the program's own: answers of every kind, the shell's refusals, events
// by label, and calls from anywhere but the top frame's page dropped natively.
TEST_F(ChromiumShellTest, TheBridgeAnswersTheTopFramesPageOnly) {
  auto settings = config();
  settings.content_policy = "default-src 'self'; script-src 'self'";
  settings.capabilities = {Capability{"test", {"main"}, {CapabilityContext{true, ""}},
                                      {"allow-echo", "allow-fail", "allow-silent", "allow-nope", "allow-report",
                                       std::string(kListenPermission)}}};
  settings.pages["bridge.html"] = {"text/html; charset=utf-8",
                                   "<!doctype html><title>Bridge</title><script src=\"bridge-test.js\"></script>"};
  settings.pages["frame.html"] = {"text/html; charset=utf-8", "<!doctype html><title>Frame</title><p>frame</p>"};
  settings.pages["bridge-test.js"] = {"text/javascript; charset=utf-8", R"js((async () => {
  const bridge = window.__PALVONY_BRIDGE__;
  const settle = (promise) => promise.then((ok) => ({ok}), (error) => ({error}));
  const results = {
    echo: await settle(bridge.invoke('echo', {b: [2], a: 1})),
    fail: await settle(bridge.invoke('fail', {})),
    silent: await settle(bridge.invoke('silent', {})),
    unknown: await settle(bridge.invoke('nope', {})),
    notAllowed: await settle(bridge.invoke('forbidden', {})),
    notText: await settle(bridge.invoke(5, {})),
    notWellFormed: await settle(bridge.invoke('echo\uD800', {})),
    notObject: await settle(bridge.invoke('echo', [1])),
    // Made in one task, so they reach the shell together; the large one is parsed elsewhere.
    together: await Promise.all([
      settle(bridge.invoke('echo', {n: 1})),
      settle(bridge.invoke('echo', {pad: 'p'.repeat(40000)})).then(({ok}) => ({padded: ok.pad.length})),
      settle(bridge.invoke('forbidden', {})),
      settle(bridge.invoke('echo', {n: 2})),
    ]),
    bindingLeft: typeof window.__palvonyPost,
  };
  // A frame of the page's own origin gets no bridge of its own, and no frame keeps the engine's
  // binding; were one to, what it sends would not be the top frame's page speaking.
  const frame = document.createElement('iframe');
  frame.src = 'frame.html';
  await new Promise((resolve) => { frame.onload = resolve; document.documentElement.appendChild(frame); });
  results.frameBridge = typeof frame.contentWindow.__PALVONY_BRIDGE__;
  const blank = document.createElement('iframe');
  document.documentElement.appendChild(blank);
  const post = blank.contentWindow.__palvonyPost;
  results.blankBinding = typeof post;
  if (typeof post === 'function') {
    post(JSON.stringify({id: 1, kind: 'invoke', name: 'echo', wellFormed: true}) + '\n{"from":"frame"}');
  }
  const event = new Promise((resolve) => { bridge.listen('palvony:test', ({payload}) => resolve(payload)); });
  await bridge.invoke('report', {stage: 'listening', results});
  await bridge.invoke('report', {stage: 'event', payload: await event});
})();)js"};
  shell = std::make_unique<ChromiumShell>(settings);
  std::vector<Invocation> calls;
  std::vector<nlohmann::json> reports;
  shell->set_command_handler([&](Invocation invocation, ReplyFunction reply) {
    const std::string command = invocation.command;
    if (command == "report") reports.push_back(invocation.arguments);
    calls.push_back(invocation);
    if (command == "echo" || command == "report") {
      // Answered from another thread, as commands are.
      std::thread([reply, value = invocation.arguments] {
        reply({true, nlohmann::ordered_json::parse(value.dump()), {}});
      }).detach();
      return true;
    }
    if (command == "fail") {
      reply({false, nullptr, "Échec voulu"});
      return true;
    }
    if (command == "silent") return true;  // its answer is dropped unanswered
    return false;
  });
  auto options = main_window();
  options.page = PageKind::Local;
  options.address = "bridge.html";
  auto window = shell->create_window(options);
  ASSERT_TRUE(window) << window.error();
  ASSERT_TRUE(run_until([&] { return !reports.empty(); }));
  const auto results = reports[0]["results"];
  EXPECT_EQ(results["echo"], nlohmann::json::parse(R"({"ok": {"b": [2], "a": 1}})"));
  EXPECT_EQ(results["fail"], nlohmann::json::parse(R"({"error": "Échec voulu"})"));
  EXPECT_EQ(results["silent"], nlohmann::json({{"error", "The command ended without an answer."}}));
  EXPECT_EQ(results["unknown"], nlohmann::json({{"error", "Unknown command."}}));
  EXPECT_EQ(results["notAllowed"], nlohmann::json({{"error", "This window may not use this command here."}}));
  EXPECT_EQ(results["notText"], nlohmann::json({{"error", "The command name must be a string."}}));
  EXPECT_EQ(results["notWellFormed"],
            nlohmann::json({{"error", "The command or event name is not well-formed Unicode."}}));
  EXPECT_EQ(results["notObject"], nlohmann::json({{"error", "The arguments must be an object."}}));
  EXPECT_EQ(results["together"], nlohmann::json::parse(R"([{"ok": {"n": 1}}, {"padded": 40000},
                                                            {"error": "This window may not use this command here."},
                                                            {"ok": {"n": 2}}])"));
  EXPECT_EQ(results["bindingLeft"], "undefined");
  EXPECT_EQ(results["frameBridge"], "undefined");
  // Nor does any frame keep the engine's binding for a page script to use.
  EXPECT_EQ(results["blankBinding"], "undefined");

  ASSERT_TRUE(shell->emit_event("main", "palvony:test", nlohmann::ordered_json{{"n", 7}}));
  ASSERT_TRUE(run_until([&] { return reports.size() == 2; }));
  EXPECT_EQ(reports[1], nlohmann::json::parse(R"({"stage": "event", "payload": {"n": 7}})"));

  // Every call the handler saw came from the top frame's page, with its origin.
  for (const auto& call : calls) {
    SCOPED_TRACE(call.command);
    EXPECT_EQ(call.origin, "https://app.palvony.invalid");
    EXPECT_EQ(call.label, "main");
    EXPECT_NE(call.arguments, nlohmann::json::parse(R"({"from": "frame"})"));
  }
}

// Pop-ups wait for their opener's decision: an allowed one becomes a window of its own with its
// opener, a refused one is closed before it sends anything.
TEST_F(ChromiumShellTest, PopUpsAreDecidedBeforeTheyLoad) {
  write_file(service.root() / "signin.html",
             "<!doctype html><title>Sign in</title><script>"
             "fetch('/opener?present=' + (window.opener !== null));</script>");
  auto settings = config();
  // The test opens its pop-ups from script, without a user's click.
  settings.flags.emplace_back("--disable-popup-blocking");
  shell = std::make_unique<ChromiumShell>(settings);
  std::vector<std::string> asked;
  auto options = main_window();
  options.new_window_handler = [&](const NewWindowRequest& request) -> std::optional<WindowId> {
    asked.push_back(request.address);
    if (request.address.find("refused") != std::string::npos) return std::nullopt;
    WindowOptions popup;
    popup.label = "auth-1";
    popup.address = request.address;
    popup.inner_size = {520, 720};
    popup.popup = request.popup;
    auto made = shell->create_window(popup);
    if (!made) return std::nullopt;
    return *made;
  };
  auto window = shell->create_window(options);
  ASSERT_TRUE(window) << window.error();
  ASSERT_TRUE(shows(*window, "/start.html"));

  ASSERT_TRUE(shell->evaluate_script(*window, "window.open('/refused-popup.html', 'other')"));
  ASSERT_TRUE(run_until([&] { return asked.size() == 1; }));
  ASSERT_TRUE(shell->evaluate_script(*window, "window.open('/signin.html', 'signin')"));
  ASSERT_TRUE(run_until([&] { return requests_of("/opener") == 1; }));
  const auto popup = shell->find_window("auth-1");
  ASSERT_TRUE(popup.has_value());
  EXPECT_TRUE(shows(*popup, "/signin.html"));
  EXPECT_EQ(service.wait_for([](const nlohmann::json& r) { return r.value("path", "") == "/opener"; }, 1, 0ms)
                .front()
                .value("query", ""),
            "present=true");
  EXPECT_EQ(asked, (std::vector<std::string>{service.origin() + "/refused-popup.html",
                                              service.origin() + "/signin.html"}));
  EXPECT_EQ(requests_of("/refused-popup.html"), 0u);
  EXPECT_FALSE(shell->find_window("other").has_value());

  // A window opened without its opener (a link's target=_blank, "noopener") is no sign-in window:
  // it goes before it asks anything, and nobody is asked about it.
  ASSERT_TRUE(shell->evaluate_script(*window, "window.open('/unopened.html', 'alone', 'noopener')"));
  const auto settle = std::chrono::steady_clock::now() + 1500ms;
  run_until([&] { return std::chrono::steady_clock::now() >= settle; });
  EXPECT_EQ(requests_of("/unopened.html"), 0u);
  EXPECT_EQ(asked.size(), 2u);

  // The opener keeps answering.
  ASSERT_TRUE(shell->load(*window, PageKind::Remote, service.origin() + "/second.html"));
  EXPECT_TRUE(shows(*window, "/second.html"));
}

// The microphone is the service's without a prompt, and no other origin's.
TEST_F(ChromiumShellTest, OnlyTheNamedOriginsGetTheMicrophone) {
  write_file(service.root() / "talk.html",
             "<!doctype html><title>Talk</title><script>"
             "navigator.mediaDevices.getUserMedia({audio: true})"
             ".then(() => 'granted', (error) => error.name)"
             ".then((answer) => fetch('https://localhost:' + location.port + '/microphone?' + location.hostname"
             " + '=' + answer + '&peer=' + (typeof RTCPeerConnection)));</script>");
  auto settings = config();
  settings.flags.emplace_back("--use-fake-device-for-media-stream");
  settings.service_origins = {service.origin()};
  shell = std::make_unique<ChromiumShell>(settings);
  auto options = main_window();
  options.address = service.origin() + "/talk.html";
  options.navigation_handler = nullptr;
  auto window = shell->create_window(options);
  ASSERT_TRUE(window) << window.error();
  const auto microphone = [&] {
    std::vector<std::string> queries;
    for (const auto& request : service.requests()) {
      if (request.value("path", "") == "/microphone") queries.push_back(request.value("query", ""));
    }
    return queries;
  };
  ASSERT_TRUE(run_until([&] { return microphone().size() == 1; }));
  // The same page of another origin (the service's address by number).
  ASSERT_TRUE(shell->load(*window, PageKind::Remote,
                          "https://127.0.0.1:" + std::to_string(service.port()) + "/talk.html"));
  ASSERT_TRUE(run_until([&] { return microphone().size() == 2; }));
  EXPECT_EQ(microphone(), (std::vector<std::string>{"localhost=granted&peer=function",
                                                     "127.0.0.1=NotAllowedError&peer=function"}));
}

// Closing the window, as a window manager asks it to: the program hears a close request for its
// label, and the engine ends.
TEST_F(ChromiumShellTest, ClosingTheWindowIsACloseRequestAndEndsTheEngine) {
  auto settings = config();
  settings.window_class = "PalvonyShellTest";
  shell = std::make_unique<ChromiumShell>(settings);
  std::vector<std::string> closed;
  shell->set_window_event_handler([&](WindowId, const std::string& label, WindowEvent event) {
    if (event == WindowEvent::CloseRequested) closed.push_back(label);
  });
  auto window = shell->create_window(main_window());
  ASSERT_TRUE(window) << window.error();
  ASSERT_TRUE(shows(*window, "/start.html"));

  std::string found;
  ASSERT_TRUE(run_until([&] {
    found = run_tool("xdotool search --onlyvisible --class PalvonyShellTest | head -n 1");
    return !found.empty();
  }));
  ASSERT_TRUE(testing::send_close_request(std::stoul(found)));

  ASSERT_TRUE(run_until([&] { return engine_status.has_value(); }));
  EXPECT_EQ(closed, std::vector<std::string>{"main"});
  EXPECT_FALSE(shell->find_window("main").has_value());
  EXPECT_TRUE(WIFEXITED(*engine_status));
}

TEST_F(ChromiumShellTest, OneWindowWithoutAnOpenerAndAMissingEngineIsAnError) {
  auto missing = config();
  missing.program = "/nonexistent/chromium";
  ChromiumShell broken(missing);
  const auto failed = broken.create_window(main_window());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "/nonexistent/chromium: No such file or directory");

  shell = std::make_unique<ChromiumShell>(config());
  ASSERT_TRUE(shell->create_window(main_window()));
  auto second = main_window();
  second.label = "other";
  const auto refused = shell->create_window(second);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the engine has one window without an opener");
}

}  // namespace
}  // namespace palvony::platform::chromium
