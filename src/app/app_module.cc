// The app itself, a module the program loads once its command line says to run: builds the shells
// with the program's fixed context (the service's windows on Chromium, the call window on GTK,
// whose event loop is the main thread), the runtime and the application, and runs the event loop.
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>
#include <vector>

#include "app/application.hpp"
#include "app/build_settings.hpp"
#include "app/capabilities.hpp"
#include "app/command_line.hpp"
#include "app/languages.hpp"
#include "app/messages.hpp"
#include "callwindow/messages.hpp"
#include "core/embedded_file.hpp"
#include "core/url.hpp"
#include "notifications/messages.hpp"
#include "platform/chromium/chromium_shell.hpp"
#include "platform/crypto/key_pin.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/split_shell.hpp"
#include "platform/curl/curl_http_client.hpp"
#include "platform/gtk/libnotify_notifier.hpp"
#include "platform/gtk/work_area.hpp"
#include "platform/gtk/x11_hotkey_service.hpp"
#include "platform/action_hotkeys.hpp"
#include "platform/let_go_hotkeys.hpp"
#include "platform/linux/let_go_watcher.hpp"
#include "platform/linux/proc_lister.hpp"
#include "platform/portal/portal_hotkey_service.hpp"
#include "platform/runtime.hpp"

namespace palvony::app::embedded {
extern const EmbeddedFile pages[];
extern const unsigned pages_count;
extern const EmbeddedFile icon_png[];
}  // namespace palvony::app::embedded

namespace {

using namespace palvony;

std::string content_type_of(std::string_view name) {
  auto ends_with = [&](std::string_view suffix) {
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
  };
  if (ends_with(".html")) return "text/html; charset=utf-8";
  if (ends_with(".js")) return "text/javascript; charset=utf-8";
  if (ends_with(".css")) return "text/css; charset=utf-8";
  if (ends_with(".png")) return "image/png";
  if (ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

platform::gtk::ShellConfig shell_config(const app::BuildSettings& settings) {
  platform::gtk::ShellConfig config;
  config.application_id = std::string(settings.application_identifier);
  config.product_name = std::string(settings.product_name);
  config.version = std::string(settings.version);
  // The same class as the engine's windows: the desktop entry's StartupWMClass.
  config.window_class = std::string(settings.product_name);
  config.capabilities = app::capabilities(settings);
  config.content_policy = app::content_policy();
  for (unsigned i = 0; i < app::embedded::pages_count; ++i) {
    const auto& file = app::embedded::pages[i];
    config.pages[file.name] = platform::gtk::LocalPage{content_type_of(file.name), std::string(file.bytes())};
  }
  config.icon_png = std::string(app::embedded::icon_png[0].bytes());
  // The call window's engine, WebKitGTK, is loaded with the call window.
  config.web_layer = platform::gtk::load_web_layer;
  config.other_build_notice = std::string(callwindow::messages::kRestartAfterUpdate);
  if (settings.trusted_certificate) {
    config.trusted_certificate = std::string(*settings.trusted_certificate);
    config.trusted_host = core::parse_url(settings.service_origin)->host.value_or("");
  }
  return config;
}

// The service's windows are the engine's: the main window, and the sign-in windows it opens.
constexpr std::string_view kEngineWindow = "main";
// The engine's window ids start here, far above the GTK shell's.
constexpr platform::WindowId kEngineFirstWindow = platform::WindowId{1} << 40;

struct ShortcutBackend {
  // None when the keys come only from the desktop's bindings.
  std::unique_ptr<platform::HotkeyService> keys;
  app::ShortcutKeys source;
};

// On a Wayland session an X11 grab sees keys only while our own window has the focus: the desktop's
// GlobalShortcuts portal, when it answers, else no keys of our own (the user binds keys in the
// desktop to the app's actions). On an X11 session, XGrabKey.
std::string_view environment_variable(const char* name) {
  const char* value = std::getenv(name);
  return std::string_view(value != nullptr ? value : "");
}

ShortcutBackend make_hotkey_service(const app::BuildSettings& settings) {
  const auto variable = environment_variable;
  if (platform::portal::is_wayland_session(variable("XDG_SESSION_TYPE"), variable("WAYLAND_DISPLAY"))) {
    auto portal = platform::portal::PortalHotkeyService::connect(
        {.session_token = platform::portal::object_path_element(settings.application_identifier),
         // The installed desktop entry is named as desktops look the application id up.
         .desktop_entry = std::string(settings.application_identifier) + ".desktop"});
    if (portal) return {std::move(portal), app::ShortcutKeys::Portal};
    return {nullptr, app::ShortcutKeys::DesktopBindings};
  }
  return {std::make_unique<platform::gtk::X11HotkeyService>(), app::ShortcutKeys::X11Grabs};
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream input(path, std::ios::binary);
  std::ostringstream text;
  text << input.rdbuf();
  return text.str();
}

// Where a download's save dialog opens: the desktop's download folder if there is one, else the
// home folder (never a folder the engine would create for it).
std::filesystem::path download_folder() {
  std::error_code error;
  if (const gchar* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
      downloads != nullptr && std::filesystem::is_directory(downloads, error)) {
    return downloads;
  }
  return g_get_home_dir();
}

platform::chromium::ChromiumConfig engine_config(const app::BuildSettings& settings) {
  platform::chromium::ChromiumConfig config;
  config.program = std::string(settings.engine_program);
  // The engine's profile is the app's own, beside its other data, never the user's browser's.
  const gchar* data = g_get_user_data_dir();
  config.profile = std::filesystem::path(data != nullptr ? data : "") / std::string(settings.application_identifier) /
                   "engine";
  config.window_class = std::string(settings.product_name);
  for (auto flag : settings.engine_flags) config.flags.emplace_back(flag);
  // Chromium will not start as root with its sandbox (containers, test machines): only then is it
  // off, and the user is told.
  if (geteuid() == 0) {
    std::fprintf(stderr, "%s\n", std::string(app::messages::kEngineWithoutSandbox).c_str());
    config.flags.emplace_back("--no-sandbox");
  }
  if (settings.trusted_certificate) {
    if (auto pin = crypto::public_key_pin(read_file(std::string(*settings.trusted_certificate)))) {
      config.flags.push_back("--ignore-certificate-errors-spki-list=" + *pin);
    }
  }
  config.service_origins = {std::string(settings.service_origin), std::string(settings.service_origin_www)};
  for (auto host : settings.navigation_hosts) config.popup_hosts.emplace_back(host);
  config.popup_host_suffix = std::string(settings.navigation_host_suffix);
  config.download_folder = download_folder();
  // The service hears the user's language; the engine's own texts follow it where its locale is
  // installed (chromium-l10n).
  const auto variable = environment_variable;
  const std::string languages = app::accept_languages(
      {variable("LANGUAGE"), variable("LC_ALL"), variable("LC_MESSAGES"), variable("LANG")});
  if (!languages.empty()) {
    config.flags.push_back("--accept-lang=" + languages);
    config.flags.push_back("--lang=" + languages.substr(0, languages.find(',')));
  }
  // A crashed page is loaded again; the user hears of it here (the page itself shows nothing).
  config.on_page_crash = [](const std::string& label, bool loaded_again) {
    std::fprintf(stderr, "%s (%s)\n",
                 std::string(loaded_again ? app::messages::kPageCrashedLoadedAgain : app::messages::kPageCrashedAgain).c_str(),
                 label.c_str());
  };
  config.capabilities = app::capabilities(settings);
  config.content_policy = app::content_policy();
  for (unsigned i = 0; i < app::embedded::pages_count; ++i) {
    const auto& file = app::embedded::pages[i];
    config.pages[file.name] = platform::LocalPage{content_type_of(file.name), std::string(file.bytes())};
  }
  // The app's own pages carry its icon, which the engine shows as its window's while they are shown.
  config.pages["icon.png"] = platform::LocalPage{"image/png", std::string(app::embedded::icon_png[0].bytes())};
  config.first_window_id = kEngineFirstWindow;
  return config;
}

bool make_private_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return false;
  return ::chmod(folder.c_str(), 0700) == 0;
}

}  // namespace

// The module's entry point, which the program's own main calls (see main.cc).
extern "C" __attribute__((visibility("default"))) int palvony_run_app() {
  const auto& settings = app::build_settings();
  // GTK would load the OpenGL stack (on a machine without a GPU, Mesa's LLVM) only to choose its
  // windows' visuals; no window of ours draws with OpenGL in this process.
  g_setenv("GDK_GL", "disable", TRUE);
  try {
    // The shell's services in their order: notifications, single instance (the application
    // itself), global hot keys. Links that would go to a URL opener open nothing.
    platform::gtk::LibnotifyNotifier notifier(std::string(settings.application_identifier),
                                              std::string(settings.product_name),
                                              std::string(notifications::messages::kOpenAction));
    platform::gtk::GtkShell host(shell_config(settings));
    auto engine_settings = engine_config(settings);
    if (!make_private_folder(engine_settings.profile)) {
      throw std::runtime_error("cannot create the web engine's folder " + engine_settings.profile.string());
    }
    // The engine's first window fits the screen the GTK host sees.
    engine_settings.work_area = [] { return platform::gtk::monitor_work_area(); };
    // The engine ending by itself (a crash, a kill) takes the service's windows with it: the app
    // ends too. One that ends before showing its window never started.
    platform::chromium::ChromiumShell* started_engine = nullptr;
    engine_settings.on_engine_exit = [&host, &started_engine](int status) {
      if (status == 0) return;
      if (started_engine != nullptr && !started_engine->engine_attached()) {
        std::fprintf(stderr, "%s: %s (%d)\n", std::string(app::messages::kCouldNotStart).c_str(),
                     std::string(app::messages::kEngineDidNotStart).c_str(), status);
      } else {
        std::fprintf(stderr, "%s (%d)\n", std::string(app::messages::kEngineEnded).c_str(), status);
      }
      host.exit(1);
    };
    platform::chromium::ChromiumShell engine(std::move(engine_settings));
    started_engine = &engine;
    platform::SplitShell shell(host, engine, {std::string(kEngineWindow)}, kEngineFirstWindow);
    auto hotkey_backend = make_hotkey_service(settings);
    // The desktop's own bindings reach the shortcuts through the application's actions, beside
    // the keys (or instead of them).
    auto actions = hotkey_backend.keys ? std::make_unique<platform::ActionHotkeys>(*hotkey_backend.keys)
                                       : std::make_unique<platform::ActionHotkeys>();
    for (const auto action : app::kDesktopActions) {
      host.add_action(std::string(app::action_name(action)), [&actions, action] { (void)app::perform(*actions, action); });
    }
    // A held push-to-talk is let go when the screen locks or the machine sleeps: its key's
    // release would then go to the locker, or never come. A binding's too.
    platform::LetGoHotkeys hotkeys(*actions);
    platform::LetGoWatcher let_go_watcher([&hotkeys, &actions](platform::LetGoReason) {
      hotkeys.let_go();
      actions->forget_held();
    });
    platform::Runtime runtime(host);
    platform::ProcLister processes;
    app::Application application(shell, host, runtime,
                                 {.notifier = notifier,
                                  .hotkeys = hotkeys,
                                  .processes = processes,
                                  .make_http_client = platform::make_curl_http_client,
                                  .shortcut_keys = hotkey_backend.source},
                                 settings);
    application.install();
    const int status = host.run([&] { return application.start(); });
    runtime.stop();
    return status;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", std::string(app::messages::kCouldNotStart).c_str(), error.what());
    return 1;
  }
}
