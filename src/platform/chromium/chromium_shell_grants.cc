// What a window grants its pages: the device rights, each by origin, set on the engine as it starts.
#include "platform/chromium/chromium_shell_private.hpp"

namespace palvony::platform::chromium {

namespace {

// A right is refused everywhere without a prompt, then granted to the origins the configuration
// names. A right the engine knows and this table leaves out keeps the engine's own default.
struct DeviceRight {
  std::string_view permission;  // the engine's name for it
  std::vector<std::string> ChromiumConfig::*granted_to;
};

constexpr DeviceRight kDeviceRights[] = {
    {"microphone", &ChromiumConfig::microphone_origins},
};

}  // namespace

void ChromiumShell::grant_device_rights() {
  for (const DeviceRight& right : kDeviceRights) {
    const json permission{{"name", right.permission}};
    m_pipe->call("Browser.setPermission", {{"permission", permission}, {"setting", "denied"}}, [](auto) {});
    for (const auto& origin : m_config.*right.granted_to) {
      m_pipe->call("Browser.setPermission", {{"permission", permission}, {"setting", "granted"}, {"origin", origin}},
                   [](auto) {});
    }
  }
}

}  // namespace palvony::platform::chromium
