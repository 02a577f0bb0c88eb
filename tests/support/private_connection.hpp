// A D-Bus connection of the test's own, apart from the process's shared one: for fakes that own a
// name or a test that plays another client.
#pragma once

#include <gio/gio.h>

#include <stdexcept>
#include <string>

namespace palvony::testing {

// A connection of its own to the bus `type` names, not the process's shared one.
inline GDBusConnection* private_connection(GBusType type) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, &error);
  GDBusConnection* connection =
      address == nullptr ? nullptr
                         : g_dbus_connection_new_for_address_sync(
                               address,
                               static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                               nullptr, nullptr, &error);
  g_free(address);
  if (connection == nullptr) {
    const std::string reason = error != nullptr ? error->message : "no address";
    if (error != nullptr) g_error_free(error);
    throw std::runtime_error("cannot connect to the bus: " + reason);
  }
  return connection;
}

}  // namespace palvony::testing
