#include "app/application.hpp"

#include <cctype>
#include <chrono>

#include "app/command_gate.hpp"
#include "app/desktop_info.hpp"
#include "app/dispatcher.hpp"
#include "app/messages.hpp"
#include "app/navigation.hpp"
#include "callwindow/commands.hpp"
#include "core/embedded_file.hpp"
#include "core/url.hpp"
#include "notifications/commands.hpp"
#include "platform/crypto/uuid.hpp"
#include "preferences/commands.hpp"
#include "preferences/preferences_file.hpp"
#include "preferences/shortcuts.hpp"
#include "presence/commands.hpp"
#include "relay/commands.hpp"

namespace palvony::app {

namespace embedded {
extern const EmbeddedFile app_scripts[];
extern const unsigned app_scripts_count;
}  // namespace embedded

namespace {

std::string_view app_script(std::string_view name) {
  for (unsigned i = 0; i < embedded::app_scripts_count; ++i) {
    if (embedded::app_scripts[i].name == name) return embedded::app_scripts[i].bytes();
  }
  return {};
}

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

// Percent-encodes a query value.
std::string encode_query(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

constexpr std::string_view kOfflinePage = "offline.html";

std::string_view offline_reason(std::string_view failure) {
  if (failure == "network") return messages::kOfflineNetwork;
  if (failure == "dns") return messages::kOfflineDns;
  if (failure == "tls") return messages::kOfflineTls;
  if (failure == "timeout") return messages::kOfflineTimeout;
  if (failure == "crashed") return messages::kOfflineCrashed;
  return messages::kOfflineOther;
}

}  // namespace

std::optional<std::string> make_sign_in_label() {
  const auto uuid = crypto::generate_uuid_v4();
  if (!uuid) return std::nullopt;
  return "auth-" + crypto::format_uuid(*uuid);
}

std::string_view shortcut_keys_name(ShortcutKeys keys) {
  switch (keys) {
    case ShortcutKeys::X11Grabs:
      return "x11";
    case ShortcutKeys::Portal:
      return "portal";
    case ShortcutKeys::DesktopBindings:
      return "desktop";
  }
  return "x11";
}

std::string native_marker_script(const BuildSettings& settings, ShortcutKeys keys) {
  std::string script(app_script("native_marker.js"));
  const std::string origins = "[\"" + std::string(settings.service_origin) + "\",\"" +
                              std::string(settings.service_origin_www) + "\"]";
  replace_all(script, "__PALVONY_SERVICE_ORIGINS__", origins);
  replace_all(script, "__PALVONY_PROTOCOL__", std::to_string(settings.protocol));
  replace_all(script, "__PALVONY_KEYS_SOURCE__", "\"" + std::string(shortcut_keys_name(keys)) + "\"");
  return script;
}

Application::Application(platform::Shell& shell, platform::MainThread& main_thread, platform::Runtime& runtime,
                         Services services, const BuildSettings& settings)
    : m_shell(shell),
      m_main_thread(main_thread),
      m_runtime(runtime),
      m_services(services),
      m_settings(settings),
      m_context{.shell = shell,
                .main_thread = main_thread,
                .executor = runtime.executor(),
                .blocking_pool = runtime.blocking_pool(),
                .check_origin = [&shell](platform::WindowId window, std::optional<std::string> caller_origin) {
                  return check_command_origin(shell, window, std::move(caller_origin));
                }} {}

Application::~Application() {
  // The notifier outlives the application: its clicks end here.
  m_services.notifier.set_click_handler({});
}

void Application::install() {
  m_shell.set_window_event_handler(
      [this](platform::WindowId window, const std::string& label, platform::WindowEvent event) {
        on_window_event(window, label, event);
      });
  m_shell.set_second_launch_handler([this] { on_second_launch(); });
  // Commands need DesktopState, which the start-up hook creates before any window exists.
  m_shell.set_command_handler([this](platform::Invocation invocation, platform::ReplyFunction reply) {
    if (!m_state) return false;
    return dispatch_command(m_commands, m_context.executor, std::move(invocation), std::move(reply));
  });
}

void Application::add_commands() {
  m_commands.add("desktop_info", platform::MainWindowGate(m_context),
                 [](platform::NoArguments, std::string) -> boost::asio::awaitable<core::CommandOutcome> {
                   co_return companion_description();
                 });
  preferences::add_preferences_commands(m_commands, m_context, m_state->preferences, m_state->presence_generation,
                                        m_services.hotkeys);
  presence::add_presence_commands(
      m_commands, m_context,
      presence::PresenceServices{
          .preferences = m_state->preferences,
          .presence_generation = m_state->presence_generation,
          .processes = m_services.processes,
          .make_http_client = m_services.make_http_client,
          .token_prefix = std::string(m_settings.presence_token_prefix),
          .trusted_certificate = trusted_certificate(),
      });
  callwindow::add_callwindow_commands(m_commands, m_context);
  relay::add_relay_commands(m_commands, m_context, m_state->relay,
                            relay::RelayServices{.make_http_client = m_services.make_http_client,
                                                 .trusted_certificate = trusted_certificate()});
  notifications::add_notification_commands(m_commands, m_context, m_services.notifier);
  notifications::bring_main_window_on_click(m_services.notifier, m_context);
}

std::optional<std::filesystem::path> Application::trusted_certificate() const {
  if (!m_settings.trusted_certificate) return std::nullopt;
  return std::filesystem::path(*m_settings.trusted_certificate);
}

core::Expected<void, std::string> Application::start() {
  m_state = std::make_unique<DesktopState>(preferences::load_preferences(m_shell.config_directory()),
                                           m_context.executor);
  add_commands();
  // A failure leaves the shortcuts unregistered until the page saves working ones.
  (void)preferences::register_shortcuts(m_services.hotkeys, m_state->preferences.copy(),
                                        preferences::page_shortcuts(m_shell));

  if (!core::parse_url(m_settings.service_origin)) {
    return core::unexpected("invalid service origin " + std::string(m_settings.service_origin));
  }
  auto main_window = m_shell.create_window(main_window_options());
  if (!main_window) return core::unexpected(std::move(main_window).error());
  return {};
}

platform::WindowOptions Application::main_window_options() {
  platform::WindowOptions options;
  options.label = "main";
  options.address = std::string(m_settings.service_origin);
  options.page = platform::PageKind::Remote;
  options.title = std::string(m_settings.product_name);
  options.inner_size = {1200, 800};
  options.minimum_size = platform::Size{380, 550};
  options.top_frame_script = native_marker_script(m_settings, m_services.shortcut_keys);
  options.navigation_handler = [this](const std::string& address) {
    return is_allowed_navigation(address, m_settings);
  };
  options.new_window_handler = [this](const platform::NewWindowRequest& request) {
    return open_sign_in_window(request);
  };
  options.load_failed_handler = [this](const std::string& address, const std::string& reason) {
    on_main_load_failed(address, reason);
  };
  return options;
}

std::optional<platform::WindowId> Application::open_sign_in_window(const platform::NewWindowRequest& request) {
  if (request.address != "about:blank" && !is_allowed_navigation(request.address, m_settings)) return std::nullopt;
  auto label = make_sign_in_label();
  if (!label) return std::nullopt;
  platform::WindowOptions options;
  options.label = std::move(*label);
  options.address = request.address;
  options.page = platform::PageKind::Remote;
  options.title = std::string(messages::kSignInTitle);
  options.inner_size = {520, 720};
  options.resizable = false;
  options.navigation_handler = [this](const std::string& address) {
    return address == "about:blank" || is_allowed_navigation(address, m_settings);
  };
  options.popup = request.popup;
  auto window = m_shell.create_window(options);
  if (!window) return std::nullopt;
  return *window;
}

void Application::on_window_event(platform::WindowId, const std::string& label, platform::WindowEvent event) {
  if (event != platform::WindowEvent::CloseRequested || label != "main") return;
  callwindow::switch_off_vr_overlay();
  m_shell.exit(0);
}

void Application::on_second_launch() {
  auto main_window = m_shell.find_window("main");
  if (!main_window) return;
  (void)m_shell.show(*main_window);
  (void)m_shell.focus(*main_window);
}

void Application::on_main_load_failed(const std::string& address, const std::string& reason) {
  auto main_window = m_shell.find_window("main");
  if (!main_window) return;
  // A failure of the offline page itself has nothing better to show.
  if (m_shell.is_local_address(address)) return;
  // Failures close together are one outage: each waits longer before its retry.
  const auto now = std::chrono::steady_clock::now();
  if (now - m_last_failure > std::chrono::minutes(2)) m_failed_loads = 0;
  m_last_failure = now;
  ++m_failed_loads;
  const std::string page = std::string(kOfflinePage) + "?target=" + encode_query(m_settings.service_origin) +
                           "&reason=" + encode_query(offline_reason(reason)) + "&attempt=" + std::to_string(m_failed_loads);
  (void)m_shell.load(*main_window, platform::PageKind::Local, page);
}

}  // namespace palvony::app
