// The Chromium shell's lifecycle: the engine's process, started with the first window and watched
// until it ends, and the Shell operations on its windows. Targets and pop-ups, crashed pages, the
// navigation rule, the bridge, the program's own pages and what a window grants each have a file
// of their own.
#include "platform/chromium/chromium_shell_private.hpp"
#include "platform/chromium/engine_profile.hpp"
#include "platform/chromium/first_window.hpp"

namespace palvony::platform::chromium {

namespace {

constexpr std::string_view kNotReady = "the window's page is not ready yet";
constexpr std::string_view kNoWindow = "no such window";

}  // namespace

ChromiumShell::ChromiumShell(ChromiumConfig config)
    : m_config(std::move(config)),
      m_pages(m_config.local_origin, m_config.pages, m_config.content_policy),
      m_next_window(m_config.first_window_id),
      m_deliver_name("__palvonyDeliver_" + new_style_nonce()) {
  m_page_script = bridge_page_script(m_deliver_name);
  m_guard_script = window_guard_script(false);
  m_guard_script_with_popups = window_guard_script(true);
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
  const ProfileSettings profile{.download_folder = m_config.download_folder, .service_origins = m_config.service_origins};
  if (auto prepared = prepare_profile(m_config.profile, profile); !prepared) return prepared;
  EngineLaunch launch{m_config.program, m_config.flags, {}};
  // What the engine would keep in the user's own browser's folder (~/.config/chromium: its crash
  // reports) stays in its profile.
  const auto engine_config = m_config.profile / "config";
  std::error_code error;
  std::filesystem::create_directories(engine_config, error);
  if (error) return core::unexpected("cannot create " + engine_config.string() + ": " + error.message());
  std::filesystem::permissions(engine_config, std::filesystem::perms::owner_all, error);
  launch.environment.push_back("CHROME_CONFIG_HOME=" + engine_config.string());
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
  launch.arguments.push_back("--app=" + std::string(kStartPage));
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
  // Every target the engine makes is announced, DevTools' own included, which never stay.
  m_pipe->call("Target.setDiscoverTargets", {{"discover", true}}, [](auto) {});
  grant_device_rights();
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
  // The engine opens it at this size, and its bounds are set to it again once it is attached.
  WindowOptions fitted = options;
  const auto bounds =
      fit_first_window(options.inner_size, options.position, m_config.work_area ? m_config.work_area() : std::nullopt);
  fitted.inner_size = bounds.size;
  fitted.position = bounds.position;
  if (auto started = start_engine(fitted); !started) return core::unexpected(std::move(started).error());
  auto window = std::make_unique<Window>();
  window->id = m_next_window++;
  window->label = options.label;
  window->options = fitted;
  if (options.page == PageKind::Local) window->options.address = m_pages.address_of(options.address);
  const WindowId id = window->id;
  {
    std::lock_guard lock(m_views_mutex);
    m_views[id] = WindowView{options.label, std::nullopt};
  }
  m_windows.emplace(id, std::move(window));
  return id;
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
