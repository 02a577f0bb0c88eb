// Scenarios that drive the real GtkShell, one per run, for gtk_shell_scenarios_test.cc, which starts
// each under its own Xvfb and D-Bus session. A scenario writes JSON lines on stdout (what its pages
// reported, what the shell told it, what the X tools saw) and ends with the shell's exit status.
//
//   gtk_shell_scenarios bridge
//   gtk_shell_scenarios loads port=4431 closed=4432 certificate=/path/cert.pem
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtk/gtk.h>

#include "platform/gtk/gtk_shell.hpp"

namespace {

using namespace palvony;
using namespace palvony::platform;
using nlohmann::json;

// The key=value arguments, filled by main before a scenario starts. Scenarios read it with [], so
// an option that was not given reads as an empty string.
std::map<std::string, std::string> g_options;

// Writes one object as one line, since the test reads stdout line by line and parses each line by
// itself; an indented dump would break that. Bytes that are not UTF-8, which a tool's output may
// hold, are replaced, where the default handler would throw.
void emit(json line) {
  std::printf("%s\n", line.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
  // stdout is a pipe under the test and so is buffered in blocks; without the flush, a run killed
  // at its deadline would lose the lines that show how far it got.
  std::fflush(stdout);
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The output of an X tool run on the scenario's own display.
std::string run_tool(const std::string& command) {
  std::string output;
  // Blocks the main loop until the tool ends. The redirection is added at the end, so in a
  // pipeline it covers the last stage alone: errors of the xdotool search in window_id go to the
  // scenario's own stderr and cannot be taken for an id.
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    pclose(pipe);
  }
  return output;
}

// Finds a window by its whole title: the search takes a regular expression, and the anchors keep a
// title that merely contains this one from matching. The line end is trimmed because callers paste
// the id into the middle of a command. The result is empty while no such window exists, so callers
// that may be early have to poll.
std::string window_id(const std::string& title) {
  auto id = run_tool("xdotool search --name '^" + title + "$' | head -n 1");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

void inspect(const std::string& name, const std::string& command) {
  emit({{"type", "x"}, {"name", name}, {"output", run_tool(command)}});
}

// Runs `steps` one after another, `gap` apart, on the main loop.
void run_steps(std::vector<std::function<void()>> steps, std::chrono::milliseconds gap) {
  struct Sequence {
    std::vector<std::function<void()>> steps;
    std::size_t next = 0;
  };
  // Lives on the heap because run_steps returns before the first step is due. The timeout source
  // owns it, and the destroy function passed below frees it once the source is removed.
  auto* sequence = new Sequence{std::move(steps)};
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(gap.count()),
      [](gpointer data) -> gboolean {
        auto* sequence = static_cast<Sequence*>(data);
        // The index moves on before the step runs, and is used before it is checked, so `steps`
        // must not be empty. The first step also waits for one gap. With a single step, next
        // becomes 1, 1 < 1 is false and the source is removed.
        sequence->steps[sequence->next++]();
        return sequence->next < sequence->steps.size() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      sequence, [](gpointer data) { delete static_cast<Sequence*>(data); });
}

// Settings shared by the scenarios; each then sets its own capabilities, certificate or time-out
// before it builds the shell from them. The scenario's name ends the application id, and the
// bridge test expects that id as the last part of the configuration folder.
gtk::ShellConfig base_config(const std::string& scenario) {
  gtk::ShellConfig config;
  config.application_id = "app.palvony.shelltest." + scenario;
  config.product_name = "Probe";
  config.version = "0";
  config.web_layer = gtk::linked_web_layer();
  config.content_policy = "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'";
  // Pages are served from this map, so a new page or script in the pages folder has to be named
  // here as well.
  for (const char* name : {"harness.js", "bridge.html", "bridge.js", "peer.html", "peer.js", "click.html", "click.js",
                           "csp.html", "csp.js", "early.html", "early.js"}) {
    const std::string file = name;
    // The length check keeps size() - 5 from wrapping round on a short name. For "bridge.html", 11
    // characters, the part from 6 on is ".html"; whatever does not end so is served as a script.
    const bool html = file.size() > 5 && file.substr(file.size() - 5) == ".html";
    config.pages[file] = {html ? "text/html; charset=utf-8" : "text/javascript; charset=utf-8",
                          read_file(std::string(PALVONY_GTK_SHELL_PAGES) + "/" + file)};
  }
  return config;
}

// Grants by window label. The scenarios name a command's permission "allow-" plus the command, so
// "report" needs "allow-report"; a window whose label is in no capability cannot report, even if
// its page tries.
Capability local_capability(std::vector<std::string> windows, std::vector<std::string> permissions) {
  return Capability{"test", std::move(windows), {CapabilityContext{true, ""}}, std::move(permissions)};
}

// `page` is a name from base_config's map and may carry a query, as in click.html?name=under. Size
// and position are defaults that a scenario changes before it creates the window.
WindowOptions local_window(const std::string& label, const std::string& page, const std::string& title) {
  WindowOptions options;
  options.label = label;
  options.page = PageKind::Local;
  options.address = page;
  options.title = title;
  options.inner_size = {400, 300};
  return options;
}

// Drops the window id, as a start-up hook returns success or an error text and nothing else.
core::Expected<void, std::string> opened(const core::Expected<WindowId, std::string>& window) {
  if (!window) return core::unexpected(window.error());
  return {};
}

// Every kind of answer a command gives, and shell events by label.
int bridge_scenario() {
  auto config = base_config("bridge");
  // The probe's list leaves out one command that its page tries, which is how the refusal of a
  // command without a grant is seen. The peer can listen but not emit, so the events it reports
  // were sent by the probe or the shell.
  config.capabilities = {
      local_capability({"probe"}, {"allow-report", "allow-sync", "allow-later", "allow-dropped", "allow-unknown",
                                   "allow-throws", "allow-emit", "allow-done", std::string(kListenPermission),
                                   std::string(kUnlistenPermission)}),
      local_capability({"peer"}, {"allow-report", std::string(kListenPermission)}),
  };
  gtk::GtkShell shell(config);
  // Threads started by the "later" command. They are joined after run() returns, because
  // destroying a std::thread that is still joinable ends the process.
  std::vector<std::thread> workers;
  // True means the command was taken, with the answer given now, later or not at all; false means
  // it is unknown; an exception means it could not start. The page sees a different rejection for
  // each failure, and the test compares their texts. Branches that do not return share the null
  // answer at the end.
  shell.set_command_handler([&](Invocation invocation, ReplyFunction reply) {
    const auto& command = invocation.command;
    if (command == "report") {
      emit({{"type", "report"}, {"label", invocation.label}, {"body", invocation.arguments}});
    } else if (command == "sync") {
      reply({true, invocation.arguments, {}});
      return true;
    } else if (command == "later") {
      // Answered from another thread, as commands on the runtime's workers do.
      workers.emplace_back([reply] {
        // The pause lets the handler return first, so the answer really comes after the call. The
        // thread holds its own copy of `reply`, as the handler's parameter is gone by then.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        reply({true, json{{"later", true}}, {}});
      });
      return true;
    } else if (command == "dropped") {
      // `reply` is destroyed uncalled when the handler returns, and that has to reject the page's
      // promise instead of leaving it waiting.
      return true;  // the answer is dropped unsent
    } else if (command == "unknown") {
      return false;
    } else if (command == "throws") {
      throw std::runtime_error("a command that cannot start");
    } else if (command == "emit") {
      // Label and event fall back to empty strings, but this reference is const, so [] cannot add
      // a missing key: the page has to send "payload".
      const auto& arguments = invocation.arguments;
      (void)shell.emit_event(arguments.value("label", ""), arguments.value("event", ""), arguments["payload"]);
    } else if (command == "done") {
      shell.exit(0);
    }
    reply({true, nullptr, {}});
    return true;
  });
  const int status = shell.run([&]() -> core::Expected<void, std::string> {
    auto peer = shell.create_window(local_window("peer", "peer.html", "Peer"));
    if (!peer) return core::unexpected(peer.error());
    auto probe_options = local_window("probe", "bridge.html", "Probe");
    probe_options.position = Point{450, 0};
    // The peer announces itself before the probe starts.
    run_steps({[&shell, probe_options] {
                auto probe = shell.create_window(probe_options);
                emit({{"type", "lookup"},
                      {"probeLabel", probe ? shell.window_label(*probe).value_or("") : ""},
                      {"peerFound", shell.find_window("peer").has_value()},
                      {"nobodyFound", shell.find_window("nobody").has_value()},
                      {"probeAddress", probe ? shell.current_address(*probe).value_or("") : ""},
                      {"configDirectory", shell.config_directory().value_or("").string()}});
              }},
              std::chrono::milliseconds(1500));
    // Only the peer's result decides start-up, as the probe is made later. If the probe fails, the
    // lookup line shows it with an empty label and address.
    return opened(peer);
  });
  for (auto& worker : workers) worker.join();
  return status;
}

// Events sent to a window before its page listens: the last of each name reaches the page once it
// listens, before anything sent later.
int early_events_scenario() {
  auto config = base_config("early");
  config.capabilities = {local_capability({"early"}, {"allow-report", std::string(kListenPermission)})};
  gtk::GtkShell shell(config);
  shell.set_command_handler([&](Invocation invocation, ReplyFunction reply) {
    if (invocation.command != "report") return false;
    emit({{"type", "report"}, {"label", invocation.label}, {"body", invocation.arguments}});
    reply({true, nullptr, {}});
    // The page's own word that it listens triggers the third event, so 3 is sent after the stored
    // ones were due. The page is expected to have heard [2,3]: 1 was replaced by 2.
    if (invocation.arguments.contains("listening")) (void)shell.emit_event("early", "state", json{{"n", 3}});
    if (invocation.arguments.contains("heard")) shell.exit(0);
    return true;
  });
  // A page that never hears its third event ends the run empty-handed, not at the test's deadline.
  run_steps({[&] { shell.exit(0); }}, std::chrono::milliseconds(30000));
  return shell.run([&]() -> core::Expected<void, std::string> {
    auto made = shell.create_window(local_window("early", "early.html", "Early"));
    if (!made) return core::unexpected(made.error());
    // The loop runs before the page can have loaded, as the hook has not returned to the main loop
    // yet. The "other" event that follows must not push out the last "state", since one event is
    // kept for each name.
    for (int n : {1, 2}) (void)shell.emit_event("early", "state", json{{"n", n}});
    (void)shell.emit_event("early", "other", json{{"n", 9}});
    return {};
  });
}

// Runs `condition` on the main loop every 100 ms until it holds (then `then`) or 20 s have passed
// (then `then` too: the test reads what was seen). Waits for the X server without blocking the loop
// that must flush the shell's requests to it.
void when(std::function<bool()> condition, std::function<void()> then) {
  struct Wait {
    std::function<bool()> condition;
    std::function<void()> then;
    int turns = 0;
  };
  auto* wait = new Wait{std::move(condition), std::move(then)};
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 100,
      [](gpointer data) -> gboolean {
        auto* wait = static_cast<Wait*>(data);
        // The condition is tested first, so one that holds on the last turn still counts. 200
        // turns of 100 ms make the 20 s; time spent inside the condition, such as running a tool,
        // comes on top. The first test is after 100 ms, not at once.
        if (!wait->condition() && ++wait->turns < 200) return G_SOURCE_CONTINUE;
        wait->then();
        return G_SOURCE_REMOVE;
      },
      wait, [](gpointer data) { delete static_cast<Wait*>(data); });
}

// A web module of another build: every window asked for is refused, and one window of the
// shell's own says what the program was configured to say instead.
int other_build_scenario() {
  auto config = base_config("other");
  // Replaces the linked web layer of base_config with one loaded from a file, which is where the
  // build mismatch comes from.
  config.web_layer = [] { return gtk::load_web_layer_file(PALVONY_OTHER_BUILD_WEB_MODULE); };
  config.other_build_notice = "Redémarrez « Probe ».";
  gtk::GtkShell shell(config);
  auto options = local_window("call", "csp.html", "Call");
  options.position = Point{20, 40};
  options.inner_size = {360, 340};
  // The id is looked up on each call because the notice's window may not exist yet. It is found
  // under "Call", as the notice takes its title, position and size from the window that was
  // refused.
  const auto notice_state = [] { return run_tool("xwininfo -id " + window_id("Call") + " | grep 'Map State'"); };
  return shell.run([&]() -> core::Expected<void, std::string> {
    // Two attempts, so that the list of top-level windows below can show that the second one added
    // no second notice.
    for (int attempt = 1; attempt <= 2; ++attempt) {
      auto made = shell.create_window(options);
      emit({{"type", "refused"}, {"attempt", attempt}, {"made", made.has_value()},
            {"error", made ? std::string() : made.error()}, {"found", shell.find_window("call").has_value()}});
    }
    when([&] { return notice_state().find("IsViewable") != std::string::npos; },
         [&] {
           json windows = json::array();
           // The caller owns the list but not the windows in it, hence g_list_free with no unref.
           // A window whose child is not a label is listed with empty text, so an unexpected
           // window would show in the test as well.
           GList* toplevels = gtk_window_list_toplevels();
           for (GList* item = toplevels; item != nullptr; item = item->next) {
             GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
             const bool label = child != nullptr && GTK_IS_LABEL(child);
             windows.push_back({{"title", gtk_window_get_title(GTK_WINDOW(item->data))},
                                {"text", label ? gtk_label_get_text(GTK_LABEL(child)) : ""}});
           }
           g_list_free(toplevels);
           emit({{"type", "toplevels"}, {"windows", windows}});
           inspect("notice-geometry", "xdotool getwindowgeometry " + window_id("Call"));
           shell.exit(0);
         });
    // Success although both windows were refused: an error here would end the run before the
    // notice could be inspected.
    return {};
  });
}

// Window options as X sees them, and clicks through a window that ignores the mouse. Each step
// waits for what it needs (pages ready, a click's report, a map state), never for a set time.
int windows_scenario() {
  auto config = base_config("windows");
  config.capabilities = {local_capability({"under", "over"}, {"allow-report"})};
  gtk::GtkShell shell(config);
  // Set in the start-up hook and used by the click steps, which run later on the main loop, so
  // these outlive the hook as locals of the scenario.
  WindowId over = 0;
  WindowId above = 0;
  int ready = 0;
  int clicks = 0;
  // Declared before the handler, which captures them by reference, and filled in below before
  // run() starts, so they are set by the time a click is reported.
  std::function<void()> after_first_click;
  std::function<void()> after_second_click;
  shell.set_command_handler([&](Invocation invocation, ReplyFunction reply) {
    if (invocation.command != "report") return false;
    emit({{"type", "report"}, {"label", invocation.label}, {"body", invocation.arguments}});
    reply({true, nullptr, {}});
    const auto& body = invocation.arguments;
    // "under" and "over" both load click.html and are the two windows allowed to report, so the
    // count of 2 means that both can take a click. The other three windows are not waited for by
    // this count.
    if (body.contains("ready") && ++ready == 2) {
      // Posted, so the handler returns before the tools block the main loop.
      shell.post([&] {
        const auto plain_id = window_id("Plain");
        inspect("plain-geometry", "xdotool getwindowgeometry " + plain_id);
        inspect("plain-hints", "xprop -id " + plain_id + " WM_NORMAL_HINTS");
        inspect("fixed-hints", "xprop -id " + window_id("Fixed") + " WM_NORMAL_HINTS");
        const auto above_id = window_id("Above");
        inspect("above-state", "xprop -id " + above_id + " _NET_WM_STATE _NET_WM_USER_TIME _MOTIF_WM_HINTS");
        // The point lies in both windows: "under" covers x 0 to 600 and y 400 to 800, "over" x 0
        // to 300 and y 400 to 600. Which page reports the click therefore tells whether "over" let
        // it through.
        run_tool("xdotool mousemove 100 500 click 1");
      });
    }
    if (body.contains("clicked")) {
      ++clicks;
      // The first report leads to the second click and the second to the hide and show steps, so
      // each click is sent only after the one before it has arrived.
      shell.post(clicks == 1 ? after_first_click : after_second_click);
    }
    return true;
  });
  const auto map_state = [] { return run_tool("xwininfo -id " + window_id("Above") + " | grep 'Map State'"); };
  after_first_click = [&] {
    (void)shell.set_ignore_mouse(over, false);
    run_tool("xdotool mousemove 100 500 click 1");
  };
  after_second_click = [&] {
    (void)shell.hide(above);
    // hide() has returned, but the X server may not have unmapped the window yet, so its state is
    // polled before it is recorded. The same goes for show() below.
    when([&] { return map_state().find("IsUnMapped") != std::string::npos; },
         [&] {
           inspect("above-hidden", "xwininfo -id " + window_id("Above") + " | grep 'Map State'");
           (void)shell.show(above);
           when([&] { return map_state().find("IsViewable") != std::string::npos; },
                [&] {
                  inspect("above-shown", "xwininfo -id " + window_id("Above") + " | grep 'Map State'");
                  shell.exit(0);
                });
         });
  };
  const int status = shell.run([&]() -> core::Expected<void, std::string> {
    auto plain = local_window("plain", "csp.html", "Plain");
    plain.position = Point{30, 40};
    plain.minimum_size = Size{200, 150};
    auto fixed = local_window("fixed", "csp.html", "Fixed");
    fixed.position = Point{500, 40};
    fixed.inner_size = {320, 240};
    // X has no flag for a fixed size: the test expects the minimum and maximum size hints both to
    // be 320 by 240.
    fixed.resizable = false;
    auto top = local_window("above", "csp.html", "Above");
    top.position = Point{900, 40};
    top.inner_size = {200, 200};
    top.always_on_top = true;
    top.decorations = false;
    // Expected to reach X as a _NET_WM_USER_TIME of 0, which asks the window manager not to give
    // the window focus when it is mapped.
    top.focus_when_shown = false;
    auto under = local_window("under", "click.html?name=under", "Under");
    under.position = Point{0, 400};
    under.inner_size = {600, 400};
    auto over_options = local_window("over", "click.html?name=over", "Over");
    over_options.position = Point{0, 400};
    over_options.inner_size = {300, 200};
    for (const auto& options : {plain, fixed, top, under}) {
      if (auto made = shell.create_window(options); !made) return core::unexpected(made.error());
    }
    auto made_over = shell.create_window(over_options);
    if (!made_over) return core::unexpected(made_over.error());
    over = *made_over;
    above = *shell.find_window("above");
    // Done inside the hook, before the pages can report ready, so the first click already finds
    // "over" ignoring the mouse.
    if (auto ignored = shell.set_ignore_mouse(over, true); !ignored) return core::unexpected(ignored.error());
    return {};
  });
  return status;
}

// Failed loads of the top frame, the shell's own loads, refused navigations and the local pages'
// policy, against the loopback test service.
int loads_scenario() {
  const std::string port = g_options["port"];
  const std::string closed = g_options["closed"];
  auto config = base_config("loads");
  config.capabilities = {local_capability({"web"}, {"allow-report"})};
  config.trusted_certificate = g_options["certificate"];
  config.trusted_host = "localhost";
  // The loads that fail by themselves never meet the time-out, however slow the machine; the
  // silent service's load, which only the time-out ends, has a scenario of its own.
  config.load_timeout = std::chrono::minutes(5);
  gtk::GtkShell shell(config);

  const std::string service = "https://localhost:" + port;
  std::vector<std::function<void()>> steps;
  std::size_t next_step = 0;
  WindowId web = 0;
  // Moves the scenario on by one load. The timer in the hook makes the first call; after that, a
  // failed load or a page's report posts the next. The chain is: plain port fails, closed port
  // fails, csp.html reports, exit. Extra calls past the end do nothing.
  auto step = [&] {
    if (next_step < steps.size()) steps[next_step++]();
  };
  shell.set_command_handler([&](Invocation invocation, ReplyFunction reply) {
    if (invocation.command != "report") return false;
    emit({{"type", "report"}, {"label", invocation.label}, {"body", invocation.arguments}});
    reply({true, nullptr, {}});
    // Posted, so the next load does not start from inside the callback that tells of the last one.
    shell.post(step);
    return true;
  });
  steps = {
      [&] { (void)shell.load(web, PageKind::Remote, "https://127.0.0.1:" + g_options["plain"] + "/"); },
      [&] { (void)shell.load(web, PageKind::Remote, "https://localhost:" + closed + "/"); },
      [&] { (void)shell.load(web, PageKind::Local, "csp.html"); },
      [&] { shell.exit(0); },
  };

  const int status = shell.run([&]() -> core::Expected<void, std::string> {
    WindowOptions options;
    options.label = "web";
    options.address = service + "/start.html?closed=" + closed;
    options.title = "Web";
    options.navigation_handler = [service](const std::string& address) {
      // Allows the service's addresses unless they contain "refused": /start.html passes,
      // /refused-top.html does not. The slash after the port matters, as without it port 4431
      // would also match 44310.
      return address.rfind(service + "/", 0) == 0 && address.find("refused") == std::string::npos;
    };
    options.load_failed_handler = [&](const std::string& address, const std::string& reason) {
      emit({{"type", "load-failed"}, {"address", address}, {"reason", reason}});
      shell.post(step);
    };
    auto made = shell.create_window(options);
    if (!made) return core::unexpected(made.error());
    web = *made;
    // The page has tried both of its refused navigations by now.
    run_steps({[&] {
                emit({{"type", "address"}, {"address", shell.current_address(web).value_or("")}});
                step();
              }},
              std::chrono::milliseconds(2500));
    return {};
  });
  return status;
}

// A load from a service that never answers ends at the time-out.
int silent_scenario() {
  auto config = base_config("silent");
  config.trusted_certificate = g_options["certificate"];
  config.trusted_host = "localhost";
  // Short, since the run has to wait it out, and the failure it causes is what ends the scenario.
  config.load_timeout = std::chrono::milliseconds(1500);
  gtk::GtkShell shell(config);
  const int status = shell.run([&]() -> core::Expected<void, std::string> {
    WindowOptions options;
    options.label = "web";
    options.address = "https://localhost:" + g_options["port"] + "/silent";
    options.title = "Web";
    options.load_failed_handler = [&](const std::string& address, const std::string& reason) {
      emit({{"type", "load-failed"}, {"address", address}, {"reason", reason}});
      shell.exit(0);
    };
    return opened(shell.create_window(options));
  });
  return status;
}

// A start-up hook that fails after opening a window.
int startup_failure_scenario() {
  gtk::GtkShell shell(base_config("startup"));
  const int status = shell.run([&]() -> core::Expected<void, std::string> {
    auto made = shell.create_window(local_window("early", "csp.html", "Early"));
    emit({{"type", "opened"}, {"opened", made.has_value()}});
    // The error is returned with the window already open, so the shell has to close it itself. The
    // test looks for this text on stderr and for exit status 1.
    return core::unexpected(std::string("broken on purpose"));
  });
  // Emitted after run() while the shell still exists, so the lookup shows whether the window was
  // let go.
  emit({{"type", "after-run"}, {"status", status}, {"windowLeft", shell.find_window("early").has_value()}});
  return status;
}

// The status the program asks for is the process's.
int exit_status_scenario() {
  gtk::GtkShell shell(base_config("exit"));
  return shell.run([&]() -> core::Expected<void, std::string> {
    auto made = shell.create_window(local_window("main", "csp.html", "Main"));
    // Exits from within the running loop, not from the hook. 7 differs from the statuses used
    // elsewhere here: 0 for a finished scenario, 1 for failed start-up and 2 for wrong usage.
    run_steps({[&] { shell.exit(7); }}, std::chrono::milliseconds(500));
    return opened(made);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s bridge|windows|early-events|other-build|loads|silent|startup-failure|exit-status "
                 "[key=value...]\n",
                 argv[0]);
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    // Splits at the first '=', so a value may contain more of them. An argument without '=' is
    // skipped, and a repeated key keeps its last value.
    const auto equals = option.find('=');
    if (equals != std::string::npos) g_options[option.substr(0, equals)] = option.substr(equals + 1);
  }
  // One scenario per process, so each starts with a fresh shell, and its return value becomes the
  // exit status that the test reads.
  const std::string scenario = argv[1];
  if (scenario == "bridge") return bridge_scenario();
  if (scenario == "windows") return windows_scenario();
  if (scenario == "early-events") return early_events_scenario();
  if (scenario == "other-build") return other_build_scenario();
  if (scenario == "loads") return loads_scenario();
  if (scenario == "silent") return silent_scenario();
  if (scenario == "startup-failure") return startup_failure_scenario();
  if (scenario == "exit-status") return exit_status_scenario();
  std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
  return 2;
}
