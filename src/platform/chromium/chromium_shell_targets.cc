// The engine's targets as windows: the app window attached and set up before it loads anything,
// pop-ups held until their opener decides them, bounds, targets that go, and the dispatch of the
// engine's events to each concern.
#include "platform/chromium/chromium_shell_private.hpp"

namespace palvony::platform::chromium {

void ChromiumShell::on_event(const DevToolsEvent& event) {
  if (event.method == "Target.attachedToTarget") {
    on_attached(event.params);
    return;
  }
  if (event.method == "Target.detachedFromTarget" || event.method == "Target.targetDestroyed") {
    on_target_gone(event.params.value("targetId", ""));
    return;
  }
  if (event.method == "Target.targetCreated" || event.method == "Target.targetInfoChanged") {
    on_target_info(event.params.value("targetInfo", json::object()));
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
  } else if (event.method == "Inspector.targetCrashed") {
    on_page_crashed(*window);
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
    guard_session(session);
    m_pipe->call("Fetch.enable",
                 {{"patterns", json::array({{{"urlPattern", "*"}, {"resourceType", "Document"},
                                             {"requestStage", "Request"}}})}},
                 [](auto) {}, session);
    m_pipe->call("Runtime.runIfWaitingForDebugger", {}, [](auto) {}, session);
    return;
  }
  if (info.value("type", "") == "iframe") {
    set_up_frame(session);
    return;
  }
  // Workers of a page: let them run.
  if (paused) m_pipe->call("Runtime.runIfWaitingForDebugger", {}, [](auto) {}, session);
}

void ChromiumShell::guard_session(const std::string& session) {
  // In order on its session, so the guard is in place before the target's document runs (the
  // engine runs new-document scripts only once its page events are on); its own frames of other
  // sites come the same way.
  m_pipe->call("Page.enable", {}, [](auto) {}, session);
  m_pipe->call("Page.addScriptToEvaluateOnNewDocument", {{"source", m_guard_script}}, [](auto) {}, session);
  m_pipe->call("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}},
               [](auto) {}, session);
}

void ChromiumShell::set_up_frame(const std::string& session) {
  guard_session(session);
  m_pipe->call("Runtime.runIfWaitingForDebugger", {}, [](auto) {}, session);
}

void ChromiumShell::on_target_info(const json& info) {
  // DevTools' own windows (F12, the menu's "Inspect") would let whoever talks the user into it
  // run script in the service's page, bridge included: they go as soon as they exist.
  const std::string address = info.value("url", "");
  if (address.rfind("devtools:", 0) == 0) {
    m_pipe->call("Target.closeTarget", {{"targetId", info.value("targetId", "")}}, [](auto) {});
  }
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
      load_after_start(*window);
    }, session);
  };
  step("Page.enable", json::object());
  // Only for the fate of the top frame's document requests: why a load failed.
  step("Network.enable", json::object());
  // Every document request of every frame pauses here before it leaves, redirects included, and
  // again with its answer, whose redirect may name an address no request goes to (about:blank).
  // Every request for the program's own pages is answered from memory.
  step("Fetch.enable",
       {{"patterns", json::array({{{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}},
                                  {{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Response"}},
                                  {{"urlPattern", m_pages.origin() + "/*"}, {"requestStage", "Request"}}})}});
  // The bridge: a binding in every document, taken away by the page side before the page runs.
  step("Runtime.enable", json::object());
  step("Runtime.addBinding", {{"name", kBinding}});
  step("Page.addScriptToEvaluateOnNewDocument", {{"source", m_page_script}});
  // What the window grants, on the page side, in each of its documents; frames of other sites
  // attach paused and get it too.
  step("Page.addScriptToEvaluateOnNewDocument",
       {{"source", window.options.new_window_handler ? m_guard_script_with_popups : m_guard_script}});
  step("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
  if (!window.options.top_frame_script.empty()) {
    // Documents of every frame run it; only the top frame's act on it.
    step("Page.addScriptToEvaluateOnNewDocument",
         {{"source", "if (window === window.top) {\n" + window.options.top_frame_script + "\n}"}});
  }
  step("Runtime.runIfWaitingForDebugger", json::object());
  apply_bounds(window);
}

void ChromiumShell::load_after_start(Window& window) {
  const WindowId id = window.id;
  m_pipe->call("Page.getNavigationHistory", json::object(), [this, id](core::Expected<json, std::string> answer) {
    Window* window = by_id(id);
    if (window == nullptr) return;
    bool started = !answer;  // a history it cannot read: no start page to wait for
    for (const auto& entry : answer ? answer->value("entries", json::array()) : json::array()) {
      if (entry.value("url", "") == kStartPage) started = true;
    }
    if (started) {
      navigate(*window, window->options.address);
      return;
    }
    // Its commit comes (on_frame_navigated); should it never come, the page loads all the same.
    window->awaiting_start = true;
    struct Waiting {
      ChromiumShell* shell;
      std::weak_ptr<int> alive;
      WindowId window;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 3000,
        [](gpointer data) -> gboolean {
          const auto* waiting = static_cast<Waiting*>(data);
          if (!waiting->alive.expired()) waiting->shell->start_page_shown(waiting->window);
          return G_SOURCE_REMOVE;
        },
        new Waiting{this, m_alive, id}, [](gpointer data) { delete static_cast<Waiting*>(data); });
  }, window.session_id);
}

void ChromiumShell::start_page_shown(WindowId id) {
  Window* window = by_id(id);
  if (window == nullptr || !window->awaiting_start) return;
  window->awaiting_start = false;
  navigate(*window, window->options.address);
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

}  // namespace palvony::platform::chromium
