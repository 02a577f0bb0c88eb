#include "app/build_settings.hpp"

namespace palvony::app {

namespace {

constexpr std::string_view kPlatform =
#if defined(__APPLE__)
    "macos";
#elif defined(__linux__)
    "linux";
#else
#error "unsupported platform"
#endif

constexpr std::string_view kArch =
#if defined(__aarch64__)
    "aarch64";
#elif defined(__x86_64__)
    "x86_64";
#else
#error "unsupported architecture"
#endif

BuildSettings make_settings() {
  BuildSettings settings{
      .product_name = "Palvony",
      .version = PALVONY_VERSION,
      .application_identifier = "app.palvony.desktop",
      .service_origin = "https://palvony.app",
      .service_origin_www = "https://www.palvony.app",
      .navigation_hosts = {"palvony.app", "www.palvony.app", "accounts.palvony.app", "auth.palvony.app",
                           "login.palvony.app", "accounts.google.com", "github.com", "discord.com",
                           "appleid.apple.com", "login.microsoftonline.com", "login.live.com"},
      .navigation_host_suffix = ".auth.palvony.dev",
      .presence_token_prefix = "pvpres_",
      .trusted_certificate = std::nullopt,
      .platform = kPlatform,
      .arch = kArch,
      .protocol = 1,
      .engine_program = "/usr/bin/chromium",
      // Nothing runs that a companion's windows do not need: no extensions, updates, sync,
      // background requests or crash uploads, no spare renderer or page cache held in memory.
      .engine_flags = {"--disable-extensions", "--disable-component-update", "--disable-background-networking",
                       "--disable-sync", "--disable-default-apps", "--disable-breakpad", "--no-pings",
                       "--disable-domain-reliability", "--disable-features=SpareRendererForSitePerProcess,BackForwardCache",
                       // Only fatal messages on the terminal. (What pages may use, and which
                       // prompts the user sees, the shell sets permission by permission.)
                       "--log-level=3"},
  };
#if defined(PALVONY_TEST_BUILD)
  // The loopback test service stands in for the service; its own hosts join the navigation list.
  settings.service_origin = "https://localhost";
  settings.service_origin_www = "https://www.localhost";
  settings.navigation_hosts.push_back("localhost");
  settings.navigation_hosts.push_back("www.localhost");
  settings.trusted_certificate = PALVONY_TEST_CERTIFICATE;
  // A fake microphone, and calls between peers on this machine's loopback only.
  settings.engine_flags.push_back("--use-fake-device-for-media-stream");
  settings.engine_flags.push_back("--allow-loopback-in-peer-connection");
  // Test machines run as root, without the engine's sandbox: no bar about it over the pages,
  // whose controls the tests click at known places.
  settings.engine_flags.push_back("--test-type");
#endif
  return settings;
}

}  // namespace

const BuildSettings& build_settings() {
  static const BuildSettings settings = make_settings();
  return settings;
}

}  // namespace palvony::app
