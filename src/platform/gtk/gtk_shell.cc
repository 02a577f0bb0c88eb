// The shell's lifecycle: the GtkApplication and its single instance, and the web side, asked for
// with the first window. Nothing here calls WebKitGTK.
#include "platform/gtk/gtk_shell.hpp"


#include <cstdio>
#include <system_error>

#include "platform/gtk/compat.hpp"
#include "platform/gtk/gtk_shell_private.hpp"

namespace palvony::platform::gtk {

namespace {

// Every window of the program carries its icon; a picture that does not decode leaves the default.
void set_default_icon(const std::string& png) {
  if (png.empty()) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return;
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  if (gdk_pixbuf_loader_close(loader, nullptr) && written) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
  }
  g_object_unref(loader);
}

void start(GApplication* application, ShellState* state) {
  state->primary = true;
  // Only now: GTK's initialisation, just done, sets the class from the program's file name.
  if (!state->config.window_class.empty()) gdk_set_program_class(state->config.window_class.c_str());
  set_default_icon(state->config.icon_png);
  // The web context (and with it WebKit's processes and the graphics stack) is made with the
  // first window: a program whose first windows are another shell's pays for it only then.
  if (auto present = state->check_extension(); !present) {
    state->fail_start(present.error());
    return;
  }
  auto started = guarded(
      [&]() -> core::Expected<void, std::string> {
        if (state->startup) return state->startup();
        return {};
      },
      core::Expected<void, std::string>(core::unexpected(std::string("the start-up hook failed unexpectedly"))));
  if (!started) {
    state->fail_start(started.error());
    return;
  }
  // The application runs until the program asks it to end, whatever windows it has.
  g_application_hold(application);
}

// The launcher that started the program (a desktop entry with StartupNotify=true) shows that it
// is starting until told otherwise. GTK tells it when its first window maps, but the first
// windows are the engine's, which never sees the launcher's id (GDK takes it from the environment
// before the engine starts): the shell says it once start-up has run, successful or not.
void on_startup(GApplication* application, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  start(application, state);
  gdk_notify_startup_complete();
}

void on_activate(GApplication*, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  ++state->activations;
  // The first activation is this process's own launch; later ones are second launches.
  if (state->startup_failed || state->activations == 1) return;
  if (state->second_launch_handler) guarded(state->second_launch_handler);
  // The second launch's own launcher id, which GtkApplication has just taken from it: answered
  // here for the same reason as the first.
  gdk_notify_startup_complete();
}

void on_action(GSimpleAction*, GVariant*, gpointer data) {
  const auto* handler = static_cast<const std::function<void()>*>(data);
  if (*handler) guarded(*handler);
}

}  // namespace

ShellState::ShellState(ShellConfig shell_config)
    : config(std::move(shell_config)), pages(config.pages, config.content_policy),
      main_thread(std::this_thread::get_id()) {}

core::Expected<WebLayer*, WebLayerFailure> ShellState::web_layer() {
  if (web) return web.get();
  if (web_refused) return core::unexpected(*web_refused);
  if (!config.web_layer) {
    return core::unexpected(WebLayerFailure{WebLayerProblem::Unavailable, "the shell has no web side"});
  }
  auto maker = config.web_layer();
  if (!maker) {
    // Another build's module stays another build's until the program restarts.
    if (maker.error().problem == WebLayerProblem::OtherBuild) web_refused = maker.error();
    return core::unexpected(std::move(maker).error());
  }
  web.reset((*maker)(this));
  if (!web) {
    return core::unexpected(WebLayerFailure{WebLayerProblem::Unavailable, "the shell's web side could not be made"});
  }
  return web.get();
}

void ShellState::fail_start(const std::string& error) {
  std::fprintf(stderr, "%s could not start: %s\n", config.product_name.c_str(), error.c_str());
  std::fflush(stderr);
  startup_failed = true;
  exit_status = 1;
  destroy_all_windows();
  if (application != nullptr) g_application_quit(G_APPLICATION(application));
}

GtkShell::GtkShell(ShellConfig config) : m_state(std::make_unique<ShellState>(std::move(config))) {}

GtkShell::~GtkShell() {
  m_state->destroy_all_windows();
  m_state->web.reset();
  if (m_state->settings != nullptr) g_object_unref(m_state->settings);
  if (m_state->context != nullptr) g_object_unref(m_state->context);
  if (m_state->application != nullptr) g_object_unref(m_state->application);
}

int GtkShell::run(std::function<core::Expected<void, std::string>()> startup) {
  ShellState& state = *m_state;
  state.startup = std::move(startup);
  state.application = gtk_application_new(state.config.application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(state.application, "startup", G_CALLBACK(on_startup), &state);
  g_signal_connect(state.application, "activate", G_CALLBACK(on_activate), &state);
  // Exported with the application when it takes its name on the bus; a second instance's are
  // never activated, as the bus reaches the first.
  for (const auto& [name, handler] : state.actions) {
    GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
    g_signal_connect(action, "activate", G_CALLBACK(on_action), const_cast<std::function<void()>*>(&handler));
    g_action_map_add_action(G_ACTION_MAP(state.application), G_ACTION(action));
    g_object_unref(action);
  }
  // GApplication is given no argument: main() has read the command line, and none configures the app.
  const int status = g_application_run(G_APPLICATION(state.application), 0, nullptr);
  // A second instance only activated the running one.
  if (!state.primary) return status;
  return state.exit_status;
}

core::Expected<WindowId, std::string> GtkShell::create_window(const WindowOptions& options) {
  if (m_state->application == nullptr) return core::unexpected(std::string("the shell is not running"));
  auto web = m_state->web_layer();
  if (!web) {
    if (web.error().problem == WebLayerProblem::OtherBuild) m_state->show_other_build_notice(options);
    return core::unexpected(std::move(web).error().reason);
  }
  return (*web)->create_window(options);
}

std::optional<WindowId> GtkShell::find_window(std::string_view label) {
  for (const auto& [id, record] : m_state->windows) {
    if (record->label == label) return id;
  }
  return std::nullopt;
}

std::optional<std::string> GtkShell::window_label(WindowId window) {
  if (auto* record = m_state->record(window)) return record->label;
  return std::nullopt;
}

std::optional<WindowView> GtkShell::window_view(WindowId window) const {
  std::lock_guard lock(m_state->views_mutex);
  auto it = m_state->views.find(window);
  if (it == m_state->views.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> GtkShell::current_address(WindowId window) {
  auto* record = m_state->record(window);
  if (record == nullptr) return std::nullopt;
  // A window is the web side's: it exists.
  return m_state->web->current_address(*record);
}

core::Expected<void, std::string> GtkShell::load(WindowId window, PageKind page, const std::string& address) {
  auto* record = m_state->record(window);
  if (record == nullptr) return core::unexpected(std::string("no such window"));
  return m_state->web->load(*record, page, address);
}

core::Expected<void, std::string> GtkShell::show(WindowId window) {
  auto* record = m_state->record(window);
  if (record == nullptr) return core::unexpected(std::string("no such window"));
  m_state->show(*record);
  return {};
}

core::Expected<void, std::string> GtkShell::hide(WindowId window) {
  auto* record = m_state->record(window);
  if (record == nullptr) return core::unexpected(std::string("no such window"));
  gtk_widget_hide(GTK_WIDGET(record->window));
  return {};
}

core::Expected<void, std::string> GtkShell::unminimise(WindowId window) {
  auto* record = m_state->record(window);
  if (record == nullptr) return core::unexpected(std::string("no such window"));
  gtk_window_deiconify(record->window);
  return {};
}

core::Expected<void, std::string> GtkShell::focus(WindowId window) {
  auto* record = m_state->record(window);
  if (record == nullptr) return core::unexpected(std::string("no such window"));
  gtk_window_present(record->window);
  return {};
}

core::Expected<void, std::string> GtkShell::set_ignore_mouse(WindowId window, bool ignore) {
  auto* record = m_state->record(window);
  if (record == nullptr) return core::unexpected(std::string("no such window"));
  if (ignore) {
    // An empty input shape: clicks fall through to whatever is below.
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(GTK_WIDGET(record->window), empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(GTK_WIDGET(record->window), nullptr);
  }
  // In force when this returns, not when GDK next writes to the X server.
  gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(record->window)));
  return {};
}

core::Expected<void, std::string> GtkShell::evaluate_script(WindowId window, const std::string& script) {
  auto* record = m_state->record(window);
  if (record == nullptr) return core::unexpected(std::string("no such window"));
  m_state->web->evaluate_script(*record, script);
  return {};
}

core::Expected<void, std::string> GtkShell::emit_event(std::string_view label, std::string_view event,
                                                       const nlohmann::ordered_json& payload) {
  // Before the first window there is no page to tell.
  if (!m_state->web) return {};
  return m_state->web->emit_event(label, event, payload);
}

std::optional<std::filesystem::path> GtkShell::config_directory() {
  const gchar* base = g_get_user_config_dir();
  if (base == nullptr || *base == '\0') return std::nullopt;
  return std::filesystem::path(base) / m_state->config.application_id;
}

bool GtkShell::is_local_address(std::string_view address) const { return LocalPages::is_local(address); }

void GtkShell::exit(int status) {
  m_state->exit_status = status;
  if (m_state->application != nullptr) g_application_quit(G_APPLICATION(m_state->application));
}

void GtkShell::set_command_handler(CommandHandler handler) { m_state->command_handler = std::move(handler); }

void GtkShell::set_window_event_handler(std::function<void(WindowId, const std::string&, WindowEvent)> handler) {
  m_state->window_event_handler = std::move(handler);
}

void GtkShell::set_second_launch_handler(std::function<void()> handler) {
  m_state->second_launch_handler = std::move(handler);
}

void GtkShell::add_action(std::string name, std::function<void()> handler) {
  m_state->actions.emplace_back(std::move(name), std::move(handler));
}

void GtkShell::post(std::function<void()> work) { post_to_main(std::move(work)); }

bool GtkShell::is_current() const { return std::this_thread::get_id() == m_state->main_thread; }

}  // namespace palvony::platform::gtk
