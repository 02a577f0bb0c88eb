#include "platform/linux/remote_action.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>

namespace palvony::platform {

namespace {

// The session bus's address as GIO finds it, but never by autolaunching (which would start a bus
// daemon): none when the session has no bus, where no instance can be listening either.
std::string session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
    return address;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    const auto socket = std::filesystem::path(runtime) / "bus";
    std::error_code error;
    if (std::filesystem::is_socket(socket, error)) return "unix:path=" + socket.string();
  }
  return {};
}

}  // namespace

std::string application_object_path(std::string_view application_id) {
  // GApplication's own rule: dots become slashes, and dashes, which object paths do not allow,
  // underscores.
  std::string path = "/";
  for (char c : application_id) path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

core::Expected<void, RemoteActionFailure> activate_remote_action(std::string_view application_id,
                                                                 std::string_view action,
                                                                 std::chrono::milliseconds timeout) {
  using Kind = RemoteActionFailure::Kind;
  const std::string address = session_bus_address();
  if (address.empty()) return core::unexpected(RemoteActionFailure{Kind::NotRunning, "no session bus"});
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    RemoteActionFailure failure{Kind::Failed, error != nullptr ? error->message : "no session bus"};
    g_clear_error(&error);
    return core::unexpected(std::move(failure));
  }
  const std::string name(application_id);
  const std::string path = application_object_path(application_id);
  const std::string action_text(action);
  // (action, parameter: none, platform data: none), as g_action_group_activate_action sends it.
  GVariant* arguments = g_variant_new("(sava{sv})", action_text.c_str(), nullptr, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), "org.gtk.Actions", "Activate",
                                                arguments, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                static_cast<gint>(timeout.count()), nullptr, &error);
  core::Expected<void, RemoteActionFailure> result;
  if (reply != nullptr) {
    g_variant_unref(reply);
  } else {
    const bool absent = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    result = core::unexpected(
        RemoteActionFailure{absent ? Kind::NotRunning : Kind::Failed, error != nullptr ? error->message : "no reply"});
    g_clear_error(&error);
  }
  g_object_unref(bus);
  return result;
}

}  // namespace palvony::platform
