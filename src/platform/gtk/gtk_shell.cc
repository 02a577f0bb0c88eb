// The shell's lifecycle: the GtkApplication and its single instance, the one web context and
// data manager every window shares, the local scheme, and the main-thread hop.
#include "platform/gtk/gtk_shell.hpp"


#include <cstdio>
#include <system_error>

#include "platform/gtk/compat.hpp"
#include "platform/gtk/gtk_shell_private.hpp"
#include "platform/gtk/web_extension_folder.hpp"

namespace palvony::platform::gtk {

namespace {

// A one-page application: a moderate memory cache, and the disk cache that makes the next start
// quick. WEBKIT_CACHE_MODEL_WEB_BROWSER, the default, keeps pages around for back and forward.
constexpr WebKitCacheModel kCacheModel = WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER;

std::filesystem::path executable_directory() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path{} : executable.parent_path();
}

std::optional<std::filesystem::path> extension_folder() {
  return web_extension_folder(executable_directory(), PALVONY_INSTALLED_WEB_EXTENSIONS, PALVONY_WEB_EXTENSION_FILE);
}

std::string folder_for(const gchar* base, const std::string& application_id) {
  return (std::filesystem::path(base) / application_id).string();
}

void on_local_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const LocalResponse answer = state->pages.respond(uri ? uri : "", LocalPages::new_nonce());

  GBytes* body = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                        answer.status == 404 ? "Not Found" : nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", answer.content_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

void on_initialize_web_extensions(WebKitWebContext* context, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  // build_context made sure that there is one.
  const auto folder = extension_folder().value_or(std::filesystem::path{});
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(context, state->extension_initialization_data());
}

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

}  // namespace

void post_to_main(std::function<void()> work) {
  // webview/webview's habit: the work travels as a heap function, freed by the source's destroy
  // notify whether or not it ran.
  auto* heap = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        guarded([data] { (*static_cast<std::function<void()>*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

ShellState::ShellState(ShellConfig shell_config)
    : config(std::move(shell_config)), pages(config.pages, config.content_policy),
      main_thread(std::this_thread::get_id()) {}

core::Expected<void, std::string> ShellState::check_extension() const {
  if (!extension_folder()) {
    const auto beside = executable_directory() / "web-extensions" / PALVONY_WEB_EXTENSION_FILE;
    const auto installed =
        (executable_directory() / PALVONY_INSTALLED_WEB_EXTENSIONS / PALVONY_WEB_EXTENSION_FILE).lexically_normal();
    return core::unexpected("the script bridge's web extension is missing: neither " + beside.string() + " nor " +
                            installed.string());
  }
  return {};
}

core::Expected<void, std::string> ShellState::build_context() {
  if (context != nullptr) return {};
  if (auto present = check_extension(); !present) return present;

  GTlsCertificate* certificate = nullptr;
  if (config.trusted_certificate) {
    GError* error = nullptr;
    certificate = g_tls_certificate_new_from_file(config.trusted_certificate->c_str(), &error);
    if (certificate == nullptr) {
      std::string reason = "the trusted certificate cannot be read: ";
      reason += error ? error->message : config.trusted_certificate->string();
      g_clear_error(&error);
      return core::unexpected(std::move(reason));
    }
  }

  const std::string data_folder = folder_for(g_get_user_data_dir(), config.application_id);
  const std::string cache_folder = folder_for(g_get_user_cache_dir(), config.application_id);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_folder.c_str(), "base-cache-directory", cache_folder.c_str(), nullptr);
  context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr));
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, kCacheModel);
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_initialize_web_extensions), this);

  const std::string scheme(LocalPages::kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_local_request, this, nullptr);
  // Local: no remote page can frame, fetch or navigate to the program's own pages. Secure: they
  // are a secure context.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());

  if (certificate != nullptr) {
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, config.trusted_host.c_str());
    g_object_unref(certificate);
  }

  // One settings object for every window the program opens; pop-ups take their opener's.
  settings = webkit_settings_new_with_settings("enable-page-cache", FALSE, "enable-developer-extras", FALSE,
                                               nullptr);
  return {};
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
  // No argument is read: the program is configured when it is built.
  const int status = g_application_run(G_APPLICATION(state.application), 0, nullptr);
  // A second instance only activated the running one.
  if (!state.primary) return status;
  return state.exit_status;
}

core::Expected<WindowId, std::string> GtkShell::create_window(const WindowOptions& options) {
  return m_state->create_window(options);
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
  const char* uri = webkit_web_view_get_uri(record->view);
  if (uri == nullptr) return std::nullopt;
  return std::string(uri);
}

core::Expected<void, std::string> GtkShell::load(WindowId window, PageKind page, const std::string& address) {
  auto* record = m_state->record(window);
  if (record == nullptr) return core::unexpected(std::string("no such window"));
  return m_state->load(*record, page, address);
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
  webkit_web_view_evaluate_javascript(record->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

core::Expected<void, std::string> GtkShell::emit_event(std::string_view label, std::string_view event,
                                                       const nlohmann::ordered_json& payload) {
  return m_state->emit_event(label, event, payload);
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

void GtkShell::post(std::function<void()> work) { post_to_main(std::move(work)); }

bool GtkShell::is_current() const { return std::this_thread::get_id() == m_state->main_thread; }

}  // namespace palvony::platform::gtk
