// Fake logind and screen savers for the let-go tests. Each owns its well-known name on a D-Bus
// connection of its own (logind on the system bus, which the tests make a private one through
// DBUS_SYSTEM_BUS_ADDRESS; the screen savers on the session bus) and emits the signals a test
// asks for. The fakes answer on the thread-default main context of the thread that made them.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/private_connection.hpp"

namespace palvony::testing {

// Takes `name` on `connection` at once; throws when another connection has it.
inline void own_name(GDBusConnection* connection, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  guint32 answer = 0;
  if (reply != nullptr) {
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
  }
  if (answer != 1) throw std::runtime_error(std::string("cannot own ") + name);
}

// A call to the bus itself and its answer: the bus has handled everything sent on `connection`
// before it (a signal routed on to its listeners, a subscription in place).
inline void round_trip(GDBusConnection* connection) {
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) throw std::runtime_error("the bus did not answer");
  g_variant_unref(reply);
}

inline void emit(GDBusConnection* connection, const char* path, const char* interface, const char* member,
                 GVariant* parameters) {
  g_dbus_connection_emit_signal(connection, nullptr, path, interface, member, parameters, nullptr);
  round_trip(connection);
}

class FakeLogind {
 public:
  static constexpr const char* kSessionId = "c7";
  static constexpr const char* kSessionPath = "/org/freedesktop/login1/session/c7";
  static constexpr const char* kOtherSessionPath = "/org/freedesktop/login1/session/c8";

  // Owns org.freedesktop.login1 on a connection of its own to the system bus. GetSession knows
  // kSessionId; GetSessionByPID knows `pid` (every PID when none). With `knows_us` false both
  // answer that there is no such session.
  explicit FakeLogind(std::optional<guint32> pid = std::nullopt, bool knows_us = true)
      : m_pid(pid), m_knows_us(knows_us), m_connection(private_connection(G_BUS_TYPE_SYSTEM)) {
    static const GDBusInterfaceVTable vtable = {&FakeLogind::on_call, nullptr, nullptr, {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kManagerXml, nullptr);
    m_object = g_dbus_connection_register_object(m_connection, "/org/freedesktop/login1", node->interfaces[0], &vtable,
                                                 this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    own_name(m_connection, "org.freedesktop.login1");
  }

  ~FakeLogind() {
    g_dbus_connection_unregister_object(m_connection, m_object);
    g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
    g_object_unref(m_connection);
  }

  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  void prepare_for_sleep(bool start) {
    emit(m_connection, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
         g_variant_new("(b)", start));
  }

  // The session's LockedHint changes, as logind reports it.
  void set_locked_hint(bool locked, const char* path = kSessionPath) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "LockedHint", g_variant_new_boolean(locked));
    emit(m_connection, path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
         g_variant_new("(sa{sv}as)", "org.freedesktop.login1.Session", &changed, nullptr));
  }

  // A signal of any shape, as a misbehaving logind could send.
  void send(const char* path, const char* interface, const char* member, GVariant* parameters) {
    emit(m_connection, path, interface, member, parameters);
  }

  // The questions asked, in order: "GetSession c7", "GetSessionByPID 1234".
  std::vector<std::string> calls;

 private:
  static constexpr const char* kManagerXml =
      "<node><interface name='org.freedesktop.login1.Manager'>"
      "<method name='GetSession'><arg type='s' direction='in'/><arg type='o' direction='out'/></method>"
      "<method name='GetSessionByPID'><arg type='u' direction='in'/><arg type='o' direction='out'/></method>"
      "<signal name='PrepareForSleep'><arg type='b'/></signal>"
      "</interface></node>";

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeLogind*>(data);
    bool known = false;
    if (g_str_equal(method, "GetSession")) {
      const gchar* id = nullptr;
      g_variant_get(parameters, "(&s)", &id);
      self->calls.push_back(std::string("GetSession ") + id);
      known = self->m_knows_us && g_str_equal(id, kSessionId);
    } else {
      guint32 pid = 0;
      g_variant_get(parameters, "(u)", &pid);
      self->calls.push_back("GetSessionByPID " + std::to_string(pid));
      known = self->m_knows_us && (!self->m_pid || *self->m_pid == pid);
    }
    if (known) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kSessionPath));
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.login1.NoSuchSession",
                                                 "No session found");
    }
  }

  std::optional<guint32> m_pid;
  bool m_knows_us;
  GDBusConnection* m_connection;
  guint m_object = 0;
};

class FakeScreenSaver {
 public:
  struct Kind {
    const char* name;
    const char* path;
    const char* interface;
  };
  static constexpr Kind kKde{"org.freedesktop.ScreenSaver", "/ScreenSaver", "org.freedesktop.ScreenSaver"};
  static constexpr Kind kGnome{"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"};

  // Owns the kind's name on a connection of its own to the session bus.
  explicit FakeScreenSaver(Kind kind) : m_kind(kind), m_connection(private_connection(G_BUS_TYPE_SESSION)) {
    own_name(m_connection, kind.name);
  }
  ~FakeScreenSaver() {
    g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
    g_object_unref(m_connection);
  }
  FakeScreenSaver(const FakeScreenSaver&) = delete;
  FakeScreenSaver& operator=(const FakeScreenSaver&) = delete;

  void active_changed(bool active) {
    emit(m_connection, m_kind.path, m_kind.interface, "ActiveChanged", g_variant_new("(b)", active));
  }

 private:
  Kind m_kind;
  GDBusConnection* m_connection;
};

}  // namespace palvony::testing
