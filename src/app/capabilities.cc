#include "app/capabilities.hpp"

namespace palvony::app {

const std::vector<std::string>& command_names() {
  static const std::vector<std::string> names = {
      "desktop_info",          "desktop_preferences",
      "desktop_configure",     "desktop_scan",
      "desktop_presence",      "desktop_overlay",
      "desktop_overlay_state", "desktop_overlay_action",
      "desktop_vr_overlay",    "desktop_notify",
      "desktop_notification_permission", "desktop_relay_start",
      "desktop_relay_status",  "desktop_relay_stop",
  };
  return names;
}

std::vector<platform::Capability> capabilities(const BuildSettings& settings) {
  platform::Capability main_window{
      .identifier = "palvony-main",
      .windows = {"main"},
      .contexts = {{.local = true},
                   {.local = false, .remote_pattern = std::string(settings.service_origin) + "/*"},
                   {.local = false, .remote_pattern = std::string(settings.service_origin_www) + "/*"}},
      .permissions = {},
  };
  for (const auto& name : command_names()) {
    if (name != "desktop_overlay_action") main_window.permissions.push_back(platform::allow_permission(name));
  }

  platform::Capability call_window{
      .identifier = "palvony-overlay",
      .windows = {"overlay"},
      .contexts = {{.local = true}},
      .permissions = {platform::allow_permission("desktop_overlay_action"),
                      std::string(platform::kListenPermission), std::string(platform::kUnlistenPermission)},
  };
  return {main_window, call_window};
}

std::string content_policy() {
  // The bridge reaches the native side through WebKit's own messages, not over a connection, so
  // the pages may connect nowhere. Nothing may frame them; they set no base address and submit no
  // form.
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
         "connect-src 'none'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
}

}  // namespace palvony::app
