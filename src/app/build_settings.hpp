// Everything the program is configured with, fixed when it is built. No argument, environment
// variable or file changes these; a test build (PALVONY_TEST_BUILD) points them at a loopback
// test service instead.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace palvony::app {

struct BuildSettings {
  std::string_view product_name;
  std::string_view version;
  std::string_view application_identifier;
  // scheme https, the service host, no port, no path
  std::string_view service_origin;
  // the same origin with "www." as the host's first label
  std::string_view service_origin_www;
  std::vector<std::string_view> navigation_hosts;
  // begins with a dot
  std::string_view navigation_host_suffix;
  std::string_view presence_token_prefix;
  // Test builds only: a certificate trusted for the service host besides the system store.
  std::optional<std::string_view> trusted_certificate;
  // "linux"/"macos" and "x86_64"/"aarch64", as built
  std::string_view platform;
  std::string_view arch;
  // The number shared by the page marker and desktop_info.
  int protocol;
  // The web engine of the service's windows, and its flags.
  std::string_view engine_program;
  std::vector<std::string_view> engine_flags;
};

const BuildSettings& build_settings();

}  // namespace palvony::app
