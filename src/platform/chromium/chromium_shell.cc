#include "platform/chromium/chromium_shell.hpp"

#include <glib.h>

#include <algorithm>

#include <atomic>

#include "core/embedded_file.hpp"
#include "core/guarded.hpp"
#include "core/json_reader.hpp"
#include "platform/bridge_hand_over.hpp"
#include "platform/bridge_parse_elsewhere.hpp"
#include "platform/chromium/load_failure.hpp"
#include "core/url.hpp"

namespace palvony::platform::chromium {

namespace embedded {
extern const EmbeddedFile bridge_scripts[];
extern const unsigned bridge_scripts_count;
}  // namespace embedded

namespace {

// The protocol binding each document of a window gets; the page side takes it away at once.
constexpr std::string_view kBinding = "__palvonyPost";
// Answers and events for one page go to it together, in as few evaluations of at most about this
// much script as they fill: the engine compiles each evaluation.
constexpr std::size_t kDeliveredAtOnce = 1024 * 1024;

std::string_view bridge_script(std::string_view name) {
  for (unsigned i = 0; i < embedded::bridge_scripts_count; ++i) {
    if (embedded::bridge_scripts[i].name == name) return embedded::bridge_scripts[i].bytes();
  }
  return {};
}

// Runs `work` later on the main thread (the default main context), from any thread. Always queued:
// g_main_context_invoke would run it at once on a thread that finds the context free.
void post_to_main(std::function<void()> work) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        core::guarded([&] { (*static_cast<std::function<void()>*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

BridgeReply rejection(std::string_view text) { return BridgeReply{false, nullptr, std::string(text)}; }

using core::guarded;
using core::same_address;
using nlohmann::json;

constexpr std::string_view kNotReady = "the window's page is not ready yet";
constexpr std::string_view kNoWindow = "no such window";

// Addresses a top frame can reach without a request, so the request-time rule never sees them.
bool committed_without_request(std::string_view address) {
  for (std::string_view scheme : {"about:", "data:", "blob:", "javascript:"}) {
    if (address.substr(0, scheme.size()) == scheme) return true;
  }
  return false;
}

// The page's own address with its fragment, as the protocol splits them.
std::string frame_address(const json& frame) {
  std::string address = frame.value("url", "");
  address += frame.value("urlFragment", "");
  return address;
}

}  // namespace

struct ChromiumShell::Window {
  WindowId id = 0;
  std::string label;
  WindowOptions options;
  std::string target_id;   // also the id of its main frame
  std::string session_id;  // empty until the engine has attached
  bool ready = false;      // set up and told to load its first page
  // The last address the top frame showed that the rule allows: where a navigation that
  // bypassed the rule is sent back to.
  std::string allowed_address;
  // The latest load this shell started: the program's own choice, not judged by the rule.
  std::string shell_load;
  // The top frame's document request in flight, its address (after redirects) and its timer.
  std::string document_request;
  std::string document_address;
  unsigned load_timer = 0;
  bool timed_out = false;

  // The script contexts of its page's frames, as the engine announces them.
  struct Context {
    std::string frame_id;
    bool is_default = false;
    std::string origin;
  };
  std::map<int, Context> contexts;
  // The top frame's page context: where answers and shell events go.
  int main_context = 0;
  bridge::InFlightBudget budget;
  // Answers and events waiting for the next delivery, with the context each goes to, in order.
  std::vector<std::pair<int, std::string>> outbox;
};

// One call's answer: the first one wins; a call whose answer is dropped unanswered is rejected
// rather than left pending.
class ChromiumShell::PendingAnswer {
 public:
  PendingAnswer(ChromiumShell& shell, WindowId window, int context, std::uint64_t call, std::size_t bytes)
      : m_shell(shell), m_alive(shell.m_alive), m_window(window), m_context(context), m_call(call), m_bytes(bytes) {}
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  ~PendingAnswer() { answer(rejection(bridge::kNoAnswer)); }

  void answer(BridgeReply reply) {
    if (m_answered.exchange(true)) return;
    post_to_main([&shell = m_shell, alive = m_alive, window = m_window, context = m_context, call = m_call,
                  bytes = m_bytes, reply = std::move(reply)]() mutable {
      if (alive.expired()) return;
      shell.answer_call(window, context, call, bytes, std::move(reply));
    });
  }

 private:
  ChromiumShell& m_shell;
  std::weak_ptr<int> m_alive;
  WindowId m_window;
  int m_context;
  std::uint64_t m_call;
  std::size_t m_bytes;
  std::atomic<bool> m_answered{false};
};

// What a load timer needs to find its window again, if it still exists.
struct LoadTimer {
  ChromiumShell* shell;
  WindowId window;
};

ChromiumShell::ChromiumShell(ChromiumConfig config)
    : m_config(std::move(config)),
      m_pages(m_config.local_origin, m_config.pages, m_config.content_policy),
      m_next_window(m_config.first_window_id),
      m_deliver_name("__palvonyDeliver_" + new_style_nonce()) {
  const json texts{{"argumentsNotObject", bridge::kArgumentsNotObject},
                   {"argumentsNotJson", bridge::kArgumentsNotJson},
                   {"commandNotText", bridge::kCommandNotText},
                   {"eventNotText", bridge::kEventNotText},
                   {"handlerNotFunction", bridge::kHandlerNotFunction},
                   {"nameNotWellFormed", bridge::kNameNotWellFormed}};
  m_page_script = "(" + std::string(bridge_script("bridge_page.js")) + ")(" + json(kBinding).dump() + ", " +
                  json(m_deliver_name).dump() + ", " + texts.dump() + ", " + std::string(bridge_script("bridge.js")) +
                  ");";
}

ChromiumShell::~ChromiumShell() {
  for (auto& [id, window] : m_windows) stop_load_timer(*window);
  if (m_delivery_source != 0) g_source_remove(m_delivery_source);
}

std::optional<pid_t> ChromiumShell::engine_pid() const {
  if (!m_pipe || !m_pipe->running()) return std::nullopt;
  return m_pipe->pid();
}

core::Expected<void, std::string> ChromiumShell::start_engine(const WindowOptions& first) {
  EngineLaunch launch{m_config.program, m_config.flags};
  launch.arguments.push_back("--user-data-dir=" + m_config.profile.string());
  launch.arguments.emplace_back("--no-first-run");
  if (!m_config.window_class.empty()) launch.arguments.push_back("--class=" + m_config.window_class);
  launch.arguments.emplace_back("--no-default-browser-check");
  launch.arguments.push_back("--window-size=" + std::to_string(first.inner_size.width) + "," +
                             std::to_string(first.inner_size.height));
  if (first.position) {
    launch.arguments.push_back("--window-position=" + std::to_string(first.position->x) + "," +
                               std::to_string(first.position->y));
  }
  // The app window opens on an empty page of its own: the service's page loads only once the
  // window is set up. (An app window needs an address with content: given about:blank, the
  // engine opens an ordinary browser window instead.)
  launch.arguments.emplace_back("--app=data:text/html,");
  auto pipe = DevToolsPipe::launch(launch);
  if (!pipe) return core::unexpected(std::move(pipe).error());
  m_pipe = std::move(*pipe);
  if (m_config.trace) m_pipe->set_trace(m_config.trace);
  m_pipe->set_event_handler([this](const DevToolsEvent& event) { guarded([&] { on_event(event); }); });
  m_pipe->set_exit_handler([this](int status) {
    for (auto& [id, window] : m_windows) window->ready = false;
    if (m_config.on_engine_exit) guarded([&] { m_config.on_engine_exit(status); });
  });
  // Pop-ups and out-of-process frames attach paused, so nothing of theirs runs before a decision.
  m_pipe->call("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}},
               [](auto) {});
  // The microphone: refused everywhere without a prompt, then granted to the origins named.
  m_pipe->call("Browser.setPermission", {{"permission", {{"name", "microphone"}}}, {"setting", "denied"}}, [](auto) {});
  for (const auto& origin : m_config.microphone_origins) {
    m_pipe->call("Browser.setPermission",
                 {{"permission", {{"name", "microphone"}}}, {"setting", "granted"}, {"origin", origin}}, [](auto) {});
  }
  // The app window exists already: attach to it.
  m_pipe->call("Target.getTargets", {}, [this](core::Expected<json, std::string> answer) {
    if (!answer) return;
    for (const auto& info : answer->value("targetInfos", json::array())) {
      if (info.value("type", "") != "page" || info.contains("openerId")) continue;
      const std::string target = info.value("targetId", "");
      m_pipe->call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, [](auto) {});
    }
  });
  return {};
}

core::Expected<WindowId, std::string> ChromiumShell::create_window(const WindowOptions& options) {
  if (options.popup) return adopt_popup(options);
  if (m_pipe) return core::unexpected(std::string("the engine has one window without an opener"));
  if (auto started = start_engine(options); !started) return core::unexpected(std::move(started).error());
  auto window = std::make_unique<Window>();
  window->id = m_next_window++;
  window->label = options.label;
  window->options = options;
  if (options.page == PageKind::Local) window->options.address = m_pages.address_of(options.address);
  const WindowId id = window->id;
  {
    std::lock_guard lock(m_views_mutex);
    m_views[id] = WindowView{options.label, std::nullopt};
  }
  m_windows.emplace(id, std::move(window));
  return id;
}

void ChromiumShell::on_event(const DevToolsEvent& event) {
  if (event.method == "Target.attachedToTarget") {
    on_attached(event.params);
    return;
  }
  if (event.method == "Target.detachedFromTarget" || event.method == "Target.targetDestroyed") {
    on_target_gone(event.params.value("targetId", ""));
    return;
  }
  if (on_popup_event(event)) return;
  Window* window = by_session(event.session_id);
  if (window == nullptr) return;
  if (event.method == "Fetch.requestPaused") {
    on_request_paused(*window, event.params);
  } else if (event.method == "Page.frameNavigated") {
    on_frame_navigated(*window, event.params.value("frame", json::object()));
  } else if (event.method == "Runtime.bindingCalled") {
    on_binding_called(*window, event.params);
  } else if (event.method == "Runtime.executionContextCreated") {
    const json context = event.params.value("context", json::object());
    const json aux = context.value("auxData", json::object());
    const int id = context.value("id", 0);
    Window::Context record{aux.value("frameId", ""), aux.value("isDefault", false), context.value("origin", "")};
    if (record.is_default && record.frame_id == window->target_id) window->main_context = id;
    window->contexts[id] = std::move(record);
  } else if (event.method == "Runtime.executionContextDestroyed") {
    const int id = event.params.value("executionContextId", 0);
    window->contexts.erase(id);
    if (window->main_context == id) window->main_context = 0;
  } else if (event.method == "Runtime.executionContextsCleared") {
    window->contexts.clear();
    window->main_context = 0;
  } else if (event.method == "Network.requestWillBeSent") {
    on_request_sent(*window, event.params);
  } else if (event.method == "Network.loadingFailed") {
    on_loading_failed(*window, event.params);
  } else if (event.method == "Page.navigatedWithinDocument") {
    if (event.params.value("frameId", "") == window->target_id) set_address(*window, event.params.value("url", ""));
  }
}

void ChromiumShell::on_attached(const json& params) {
  const std::string session = params.value("sessionId", "");
  const json info = params.value("targetInfo", json::object());
  const std::string target = info.value("targetId", "");
  const bool paused = params.value("waitingForDebugger", false);
  for (auto& [id, window] : m_windows) {
    if (window->target_id == target) return;  // attached twice (auto-attach and our own attach)
  }
  if (info.value("type", "") == "page" && !info.contains("openerId")) {
    for (auto& [id, window] : m_windows) {
      if (!window->target_id.empty()) continue;
      window->target_id = target;
      window->session_id = session;
      m_attached = true;
      set_up(*window);
      return;
    }
  }
  if (info.value("type", "") == "page") {
    const std::string opener_target = info.value("openerId", "");
    Window* opener = nullptr;
    for (auto& [id, window] : m_windows) {
      if (!opener_target.empty() && window->target_id == opener_target) opener = window.get();
    }
    if (opener == nullptr || !opener->options.new_window_handler) {
      // Nobody may decide it: it goes before it loads anything.
      m_pipe->call("Target.closeTarget", {{"targetId", target}}, [](auto) {});
      return;
    }
    // Its address is known only at its first request (or its first blank page), so it runs up to
    // there; it is never left waiting, which would freeze its opener.
    // One that cannot reach its opener (a link's target=_blank, "noopener") is no sign-in window:
    // it is refused like any other, at its first request.
    m_popups[session] = PendingPopup{target, opener->id, false, info.value("canAccessOpener", false)};
    m_pipe->call("Page.enable", {}, [](auto) {}, session);
    m_pipe->call("Fetch.enable",
                 {{"patterns", json::array({{{"urlPattern", "*"}, {"resourceType", "Document"},
                                             {"requestStage", "Request"}}})}},
                 [](auto) {}, session);
    m_pipe->call("Runtime.runIfWaitingForDebugger", {}, [](auto) {}, session);
    return;
  }
  // Workers and out-of-process frames of a page: let them run.
  if (paused) m_pipe->call("Runtime.runIfWaitingForDebugger", {}, [](auto) {}, session);
}

bool ChromiumShell::on_popup_event(const DevToolsEvent& event) {
  const auto it = m_popups.find(event.session_id);
  if (it == m_popups.end()) return false;
  if (it->second.decided) return true;
  if (event.method == "Fetch.requestPaused") {
    if (event.params.value("frameId", "") != it->second.target_id) {
      m_pipe->call("Fetch.continueRequest", {{"requestId", event.params.value("requestId", "")}}, [](auto) {},
                   event.session_id);
      return true;
    }
    decide_popup(event.session_id, event.params.value("request", json::object()).value("url", ""),
                 event.params.value("requestId", ""));
  } else if (event.method == "Page.frameNavigated") {
    const json frame = event.params.value("frame", json::object());
    // window.open() without an address: a blank page that no request precedes.
    if (!frame.contains("parentId") && frame.value("url", "") == "about:blank") {
      decide_popup(event.session_id, "about:blank", "");
    }
  }
  return true;
}

void ChromiumShell::decide_popup(const std::string& session, const std::string& address, const std::string& request) {
  PendingPopup& popup = m_popups[session];
  popup.decided = true;
  Window* opener = by_id(popup.opener);
  std::optional<WindowId> made;
  if (opener != nullptr && opener->options.new_window_handler && popup.reaches_opener) {
    auto handler = opener->options.new_window_handler;
    m_deciding_token = m_next_popup++;
    m_deciding_session = session;
    m_deciding_address = address;
    made = guarded([&] { return handler(NewWindowRequest{address, PopupRequest{m_deciding_token}}); },
                   std::optional<WindowId>{});
    m_deciding_token = 0;
    m_deciding_session.clear();
  }
  Window* adopted = by_session(session);
  const std::string target = popup.target_id;
  m_popups.erase(session);
  if (made && adopted != nullptr && adopted->id == *made) {
    if (!request.empty()) m_pipe->call("Fetch.continueRequest", {{"requestId", request}}, [](auto) {}, session);
    return;
  }
  // Denied (or the window made for it was denied after all): nothing of it reaches the network.
  if (adopted != nullptr) m_windows.erase(adopted->id);
  if (!request.empty()) {
    m_pipe->call("Fetch.failRequest", {{"requestId", request}, {"errorReason", "Aborted"}}, [](auto) {}, session);
  }
  m_pipe->call("Target.closeTarget", {{"targetId", target}}, [](auto) {});
}

core::Expected<WindowId, std::string> ChromiumShell::adopt_popup(const WindowOptions& options) {
  if (options.popup->token == 0 || options.popup->token != m_deciding_token) {
    return core::unexpected(std::string("no pop-up request is being decided for this window"));
  }
  auto window = std::make_unique<Window>();
  window->id = m_next_window++;
  window->label = options.label;
  window->options = options;
  window->target_id = m_popups[m_deciding_session].target_id;
  window->session_id = m_deciding_session;
  window->ready = true;
  window->allowed_address = m_deciding_address;
  const WindowId id = window->id;
  {
    std::lock_guard lock(m_views_mutex);
    m_views[id] = WindowView{options.label, m_deciding_address};
  }
  // Sign-in windows get no bridge; what they load is judged by their own rule from now on.
  m_pipe->call("Network.enable", {}, [](auto) {}, window->session_id);
  apply_bounds(*window);
  m_windows.emplace(id, std::move(window));
  return id;
}

void ChromiumShell::apply_bounds(Window& window) {
  const WindowId id = window.id;
  m_pipe->call("Browser.getWindowForTarget", {{"targetId", window.target_id}},
               [this, id](core::Expected<json, std::string> answer) {
                 Window* window = by_id(id);
                 if (!answer || window == nullptr) return;
                 json bounds{{"width", window->options.inner_size.width},
                             {"height", window->options.inner_size.height}};
                 if (window->options.position) {
                   bounds["left"] = window->options.position->x;
                   bounds["top"] = window->options.position->y;
                 }
                 m_pipe->call("Browser.setWindowBounds", {{"windowId", (*answer)["windowId"]}, {"bounds", bounds}},
                              [](auto) {});
               });
}

void ChromiumShell::set_up(Window& window) {
  const std::string session = window.session_id;
  // The page loads once the engine has answered every step: a navigation sent before would race
  // them, and could commit before the page events, the request rule or the bridge are in place.
  struct SetUp {
    WindowId window = 0;
    int waiting = 0;
    bool failed = false;
  };
  auto state = std::make_shared<SetUp>(SetUp{window.id});
  const auto step = [this, state, session](std::string_view method, json params) {
    ++state->waiting;
    m_pipe->call(method, std::move(params), [this, state](core::Expected<json, std::string> answer) {
      state->failed = state->failed || !answer;
      if (--state->waiting > 0) return;
      Window* window = by_id(state->window);
      // A window the engine would not set up keeps its blank start page: it never shows the
      // service without its rule and bridge.
      if (window == nullptr || state->failed) return;
      window->ready = true;
      navigate(*window, window->options.address);
    }, session);
  };
  step("Page.enable", json::object());
  // Only for the fate of the top frame's document requests: why a load failed.
  step("Network.enable", json::object());
  // Every document request of every frame pauses here before it leaves, redirects included.
  // Every request for the program's own pages is answered from memory.
  step("Fetch.enable",
       {{"patterns", json::array({{{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}},
                                  {{"urlPattern", m_pages.origin() + "/*"}, {"requestStage", "Request"}}})}});
  // The bridge: a binding in every document, taken away by the page side before the page runs.
  step("Runtime.enable", json::object());
  step("Runtime.addBinding", {{"name", kBinding}});
  step("Page.addScriptToEvaluateOnNewDocument", {{"source", m_page_script}});
  if (!window.options.top_frame_script.empty()) {
    // Documents of every frame run it; only the top frame's act on it.
    step("Page.addScriptToEvaluateOnNewDocument",
         {{"source", "if (window === window.top) {\n" + window.options.top_frame_script + "\n}"}});
  }
  step("Runtime.runIfWaitingForDebugger", json::object());
  apply_bounds(window);
}

void ChromiumShell::navigate(Window& window, const std::string& address) {
  window.shell_load = address;
  m_pipe->call("Page.navigate", {{"url", address}}, [](auto) {}, window.session_id);
}

bool ChromiumShell::navigation_allowed(Window& window, const std::string& address) {
  if (!window.shell_load.empty() && same_address(address, window.shell_load)) return true;
  if (!window.options.navigation_handler) return true;
  auto handler = window.options.navigation_handler;
  return guarded([&] { return handler(address); }, false);
}

void ChromiumShell::on_request_paused(Window& window, const json& params) {
  const std::string request = params.value("requestId", "");
  const std::string address = params.value("request", json::object()).value("url", "");
  // Sub-frames load what their page asks for; only the top frame's page is held to the rule, the
  // program's own pages included: only the shell itself loads one there.
  const bool top_document =
      params.value("frameId", "") == window.target_id && params.value("resourceType", "") == "Document";
  if (top_document && !navigation_allowed(window, address)) {
    // The load's end is then told for this address, which the rule refused: no failure of the
    // window's page (a redirect pauses here before the engine announces its new address).
    if (params.value("networkId", "") == window.document_request) window.document_address = address;
    // Answered here with "No Content", which a navigation commits nothing for: the page stays
    // where it was, and nothing was sent. (Failing the request instead shows the engine's error
    // page in place of the page when the request was a redirect.)
    m_pipe->call("Fetch.fulfillRequest", {{"requestId", request}, {"responseCode", 204}}, [](auto) {},
                 window.session_id);
    return;
  }
  if (m_pages.is_local(address)) {
    fulfil_local(window, request, address);
    return;
  }
  m_pipe->call("Fetch.continueRequest", {{"requestId", request}}, [](auto) {}, window.session_id);
}

void ChromiumShell::on_request_sent(Window& window, const json& params) {
  if (params.value("type", "") != "Document" || params.value("frameId", "") != window.target_id) return;
  const std::string request = params.value("requestId", "");
  window.document_address = params.value("request", json::object()).value("url", "");
  if (request == window.document_request) return;  // a redirect of the load already timed
  stop_load_timer(window);
  window.document_request = request;
  window.timed_out = false;
  const auto timeout = m_config.load_timeout.count();
  if (timeout <= 0) return;
  window.load_timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::min<long long>(timeout, G_MAXUINT)),
      [](gpointer data) -> gboolean { return on_load_timeout(data); }, new LoadTimer{this, window.id},
      [](gpointer data) { delete static_cast<LoadTimer*>(data); });
}

int ChromiumShell::on_load_timeout(void* data) {
  const auto* timer = static_cast<LoadTimer*>(data);
  Window* window = timer->shell->by_id(timer->window);
  if (window == nullptr) return G_SOURCE_REMOVE;
  window->load_timer = 0;
  window->timed_out = true;
  // Reported as a time-out when the engine tells of the stopped request.
  timer->shell->m_pipe->call("Page.stopLoading", {}, [](auto) {}, window->session_id);
  return G_SOURCE_REMOVE;
}

void ChromiumShell::stop_load_timer(Window& window) {
  if (window.load_timer != 0) {
    g_source_remove(window.load_timer);
    window.load_timer = 0;
  }
}

void ChromiumShell::on_loading_failed(Window& window, const json& params) {
  if (params.value("requestId", "") != window.document_request || window.document_request.empty()) return;
  stop_load_timer(window);
  window.document_request.clear();
  std::optional<std::string_view> reason = load_failure_reason(params.value("errorText", ""));
  if (window.timed_out) reason = kFailureTimeout;
  window.timed_out = false;
  const std::string address = window.document_address;
  // A refused navigation is not a failure of the window's page.
  if (!reason || !window.options.load_failed_handler || !navigation_allowed(window, address)) return;
  auto handler = window.options.load_failed_handler;
  const std::string text(*reason);
  guarded([&] { handler(address, text); });
}

void ChromiumShell::on_binding_called(Window& window, const json& params) {
  if (params.value("name", "") != kBinding) return;
  const int context = params.value("executionContextId", 0);
  // Only the page of the top frame speaks for the window: a call from any other script context
  // (a frame's, one the page handed the binding to) is dropped without an answer.
  const auto it = window.contexts.find(context);
  if (it == window.contexts.end() || !it->second.is_default || it->second.frame_id != window.target_id) return;
  const auto payload = params.find("payload");
  if (payload == params.end() || !payload->is_string()) return;
  // The calls the page made in one task: for each, a line of its head (JSON) and a line of its
  // arguments' JSON text, which the page wrote without line breaks. The arguments stay text, so
  // that they are parsed once, and a large one elsewhere.
  std::string_view rest = payload->get_ref<const std::string&>();
  const WindowId id = window.id;
  while (!rest.empty()) {
    const auto head_end = rest.find('\n');
    if (head_end == std::string_view::npos) return;
    const auto head = core::parse_json(rest.substr(0, head_end));
    rest.remove_prefix(head_end + 1);
    const auto arguments_end = std::min(rest.find('\n'), rest.size());
    const std::string_view arguments = rest.substr(0, arguments_end);
    rest.remove_prefix(std::min(arguments_end + 1, rest.size()));
    // Nothing after a malformed call is read either: the page side never writes one.
    if (!head || !head->value.is_object()) return;
    const auto call = head->value.find("id");
    if (call == head->value.end() || !call->is_number_unsigned()) return;
    // A command handler may have closed the window.
    Window* current = by_id(id);
    if (current == nullptr) return;
    judge_call(*current, context, call->get<std::uint64_t>(), head->value, arguments);
  }
}

void ChromiumShell::judge_call(Window& window, int context, std::uint64_t call, const json& head,
                               std::string_view arguments) {
  const auto text = [&](const char* key) {
    const auto it = head.find(key);
    return it != head.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const auto refuse = [&](std::string_view reason) { answer_call(window.id, context, call, 0, rejection(reason)); };
  if (!head.value("wellFormed", false)) {
    refuse(bridge::kNameNotWellFormed);
    return;
  }
  // Large arguments are parsed once the call is admitted, off the main thread.
  const bool parse_elsewhere = arguments.size() > bridge::kArgumentsParsedOnMainThread;
  const std::string origin = window.contexts[context].origin;
  auto decoded = parse_elsewhere ? bridge::decode_call_head(origin, text("kind"), text("name"), arguments)
                                 : bridge::decode_call(origin, text("kind"), text("name"), arguments);
  if (!decoded) {
    refuse(decoded.error());
    return;
  }
  const auto view = window_view(window.id);
  if (!view || !view->address) {
    refuse(bridge::kAddressUnreadable);
    return;
  }
  // Both filters judge the page the window shows now, so the caller must be that page.
  if (!bridge::same_origin(decoded->document_origin, *view->address)) {
    refuse(bridge::kOriginMismatch);
    return;
  }
  const CallerContext caller{m_pages.is_local(*view->address), *view->address};
  if (!capabilities_allow(m_config.capabilities, window.label, caller,
                          bridge::permission_for(decoded->kind, decoded->name))) {
    refuse(bridge::kNotAllowed);
    return;
  }
  if (decoded->kind != bridge::CallKind::Invoke) {
    answer_call(window.id, context, call, 0, BridgeReply{true, nullptr, {}});
    return;
  }
  if (!window.budget.admit(arguments.size())) {
    refuse(bridge::kTooMuchInFlight);
    return;
  }
  auto pending = std::make_shared<PendingAnswer>(*this, window.id, context, call, arguments.size());
  const ReplyFunction reply = [pending](BridgeReply answer) { pending->answer(std::move(answer)); };
  if (!parse_elsewhere) {
    hand_over(window, std::move(*decoded), reply);
    return;
  }
  auto held = std::make_shared<const std::string>(arguments);
  bridge::parse_elsewhere(*held, held,
                          [this, alive = std::weak_ptr<int>(m_alive), id = window.id, context,
                           decoded = std::move(*decoded), reply](bridge::ParsedArguments parsed) mutable {
                            if (!parsed) {
                              reply(rejection(parsed.error()));
                              return;
                            }
                            // The calling page must still be there: its command would act for a
                            // page that has gone.
                            Window* window = alive.expired() ? nullptr : by_id(id);
                            if (window == nullptr || window->contexts.find(context) == window->contexts.end()) {
                              reply(rejection(bridge::kNotDelivered));
                              return;
                            }
                            decoded.arguments = std::move(*parsed);
                            hand_over(*window, std::move(decoded), reply);
                          });
}

void ChromiumShell::hand_over(Window& window, bridge::Call call, const ReplyFunction& reply) {
  bridge::hand_over(m_command_handler,
                    Invocation{window.id, window.label, std::move(call.name), std::move(call.arguments),
                               std::move(call.document_origin)},
                    reply);
}

void ChromiumShell::answer_call(WindowId id, int context, std::uint64_t call, std::size_t bytes, BridgeReply reply) {
  Window* window = by_id(id);
  if (window == nullptr) return;
  window->budget.release(bytes);
  // Ordered, so that the page sees an answer's members in the order the command wrote them.
  nlohmann::ordered_json message{{"id", call}, {"resolved", reply.resolved}};
  if (reply.resolved) {
    message["value"] = std::move(reply.value);
  } else {
    message["error"] = reply.error;
  }
  deliver(*window, context, message);
}

void ChromiumShell::deliver(Window& window, int context, const nlohmann::ordered_json& message) {
  // A page that has gone since (its context with it) simply never hears the answer.
  if (window.contexts.find(context) == window.contexts.end()) return;
  window.outbox.emplace_back(context, message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  // Sent on the loop's next turn, with whatever else is ready for the page by then.
  if (m_delivery_source == 0) {
    m_delivery_source = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* shell = static_cast<ChromiumShell*>(data);
          shell->m_delivery_source = 0;
          guarded([shell] { shell->send_deliveries(); });
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
}

void ChromiumShell::send_deliveries() {
  const std::string opening = "window[" + json(m_deliver_name).dump() + "]([";
  for (auto& [id, window] : m_windows) {
    if (window->outbox.empty()) continue;
    const auto outbox = std::move(window->outbox);
    window->outbox.clear();
    // One array per page, in the order its messages came; the page side takes them in turn.
    std::map<int, std::string> scripts;
    const auto send = [&](int context, std::string& script) {
      script += "])";
      if (window->contexts.find(context) != window->contexts.end() && m_pipe) {
        m_pipe->call("Runtime.evaluate", {{"expression", std::move(script)}, {"contextId", context}}, [](auto) {},
                     window->session_id);
      }
      script.clear();
    };
    for (const auto& [context, message] : outbox) {
      std::string& script = scripts[context];
      if (!script.empty() && script.size() + message.size() > kDeliveredAtOnce) send(context, script);
      script += script.empty() ? opening : ",";
      script += message;
    }
    for (auto& [context, script] : scripts) {
      if (!script.empty()) send(context, script);
    }
  }
}

void ChromiumShell::fulfil_local(Window& window, const std::string& request, const std::string& address) {
  const LocalResponse answer = m_pages.respond(address, new_style_nonce());
  gchar* body = g_base64_encode(reinterpret_cast<const guchar*>(answer.body.data()), answer.body.size());
  const json headers = json::array({{{"name", "Content-Type"}, {"value", answer.content_type}},
                                    {{"name", "Content-Security-Policy"}, {"value", answer.content_policy}},
                                    {{"name", "Cache-Control"}, {"value", "no-store"}}});
  m_pipe->call("Fetch.fulfillRequest",
               {{"requestId", request}, {"responseCode", answer.status}, {"responseHeaders", headers}, {"body", body}},
               [](auto) {}, window.session_id);
  g_free(body);
}

void ChromiumShell::on_frame_navigated(Window& window, const json& frame) {
  if (frame.contains("parentId") || frame.value("id", "") != window.target_id) return;
  const std::string address = frame_address(frame);
  if (frame.value("loaderId", "") == window.document_request) {
    stop_load_timer(window);
    window.document_request.clear();
  }
  // The engine's own error page stands for a failed load; the window's address stays.
  if (address.rfind("chrome-error:", 0) == 0) return;
  if (committed_without_request(address) && !navigation_allowed(window, address)) {
    // about:blank and its kin commit without a request the rule could stop: go back, or, before
    // any allowed page (the app window's own blank start committing late), on to the first one.
    const std::string back = window.allowed_address.empty() ? window.shell_load : window.allowed_address;
    if (!back.empty() && !committed_without_request(back)) navigate(window, back);
    return;
  }
  window.allowed_address = address;
  set_address(window, address);
}

void ChromiumShell::set_address(Window& window, const std::string& address) {
  std::lock_guard lock(m_views_mutex);
  m_views[window.id] = WindowView{window.label, address};
}

void ChromiumShell::on_target_gone(const std::string& target_id) {
  for (auto it = m_popups.begin(); it != m_popups.end(); ++it) {
    if (it->second.target_id == target_id) {
      m_popups.erase(it);
      break;
    }
  }
  for (auto it = m_windows.begin(); it != m_windows.end(); ++it) {
    if (it->second->target_id != target_id || target_id.empty()) continue;
    const WindowId id = it->first;
    const std::string label = it->second->label;
    stop_load_timer(*it->second);
    m_windows.erase(it);
    {
      std::lock_guard lock(m_views_mutex);
      m_views.erase(id);
    }
    // The engine has closed it already; the program hears of it as a close request.
    if (m_window_event_handler && !m_exiting) {
      auto handler = m_window_event_handler;
      guarded([&] { handler(id, label, WindowEvent::CloseRequested); });
    }
    return;
  }
}

ChromiumShell::Window* ChromiumShell::by_session(const std::string& session_id) {
  if (session_id.empty()) return nullptr;
  for (auto& [id, window] : m_windows) {
    if (window->session_id == session_id) return window.get();
  }
  return nullptr;
}

ChromiumShell::Window* ChromiumShell::by_id(WindowId id) {
  const auto it = m_windows.find(id);
  return it == m_windows.end() ? nullptr : it->second.get();
}

std::optional<WindowId> ChromiumShell::find_window(std::string_view label) {
  for (const auto& [id, window] : m_windows) {
    if (window->label == label) return id;
  }
  return std::nullopt;
}

std::optional<std::string> ChromiumShell::window_label(WindowId id) {
  const Window* window = by_id(id);
  if (window == nullptr) return std::nullopt;
  return window->label;
}

std::optional<std::string> ChromiumShell::current_address(WindowId id) {
  const auto view = window_view(id);
  if (!view) return std::nullopt;
  return view->address;
}

std::optional<WindowView> ChromiumShell::window_view(WindowId id) const {
  std::lock_guard lock(m_views_mutex);
  const auto it = m_views.find(id);
  if (it == m_views.end()) return std::nullopt;
  return it->second;
}

core::Expected<void, std::string> ChromiumShell::load(WindowId id, PageKind page, const std::string& address) {
  Window* window = by_id(id);
  if (window == nullptr) return core::unexpected(std::string(kNoWindow));
  const std::string target = page == PageKind::Local ? m_pages.address_of(address) : address;
  if (!window->ready) {
    window->options.address = target;  // loaded once the window is set up
    return {};
  }
  navigate(*window, target);
  return {};
}

core::Expected<void, std::string> ChromiumShell::show(WindowId id) { return focus(id); }

core::Expected<void, std::string> ChromiumShell::focus(WindowId id) {
  Window* window = by_id(id);
  if (window == nullptr) return core::unexpected(std::string(kNoWindow));
  if (!window->ready) return core::unexpected(std::string(kNotReady));
  m_pipe->call("Target.activateTarget", {{"targetId", window->target_id}}, [](auto) {});
  return {};
}

core::Expected<void, std::string> ChromiumShell::hide(WindowId id) {
  Window* window = by_id(id);
  if (window == nullptr) return core::unexpected(std::string(kNoWindow));
  return core::unexpected(std::string("the engine cannot hide a window"));
}

core::Expected<void, std::string> ChromiumShell::unminimise(WindowId id) {
  Window* window = by_id(id);
  if (window == nullptr) return core::unexpected(std::string(kNoWindow));
  if (!window->ready) return core::unexpected(std::string(kNotReady));
  m_pipe->call("Browser.getWindowForTarget", {{"targetId", window->target_id}},
               [this](core::Expected<json, std::string> answer) {
                 if (!answer) return;
                 m_pipe->call("Browser.setWindowBounds",
                              {{"windowId", (*answer)["windowId"]}, {"bounds", {{"windowState", "normal"}}}},
                              [](auto) {});
               });
  return {};
}

core::Expected<void, std::string> ChromiumShell::set_ignore_mouse(WindowId, bool) {
  return core::unexpected(std::string("the engine's windows always take the mouse"));
}

core::Expected<void, std::string> ChromiumShell::evaluate_script(WindowId id, const std::string& script) {
  Window* window = by_id(id);
  if (window == nullptr) return core::unexpected(std::string(kNoWindow));
  if (!window->ready) return core::unexpected(std::string(kNotReady));
  m_pipe->call("Runtime.evaluate", {{"expression", script}}, [](auto) {}, window->session_id);
  return {};
}

core::Expected<void, std::string> ChromiumShell::emit_event(std::string_view label, std::string_view event,
                                                            const nlohmann::ordered_json& payload) {
  const nlohmann::ordered_json message{{"event", event}, {"payload", payload}};
  for (auto& [id, window] : m_windows) {
    if (window->label == label && window->main_context != 0) deliver(*window, window->main_context, message);
  }
  return {};
}

void ChromiumShell::exit(int) {
  m_exiting = true;
  if (m_pipe && m_pipe->running()) m_pipe->call("Browser.close", {}, [](auto) {});
}

}  // namespace palvony::platform::chromium
