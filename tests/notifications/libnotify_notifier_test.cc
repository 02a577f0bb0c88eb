// LibnotifyNotifier against a notification server of the test's own on a private session bus
// (see tests/support/run-on-private-session.sh): what reaches the bus, a refusal, and no server at all.
#include "platform/gtk/libnotify_notifier.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "support/private_connection.hpp"

namespace palvony::platform::gtk {
namespace {

constexpr char kInterface[] = R"(<node>
  <interface name='org.freedesktop.Notifications'>
    <method name='Notify'>
      <arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>
      <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>
      <arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>
    </method>
    <method name='GetCapabilities'><arg type='as' direction='out'/></method>
    <method name='GetServerInformation'>
      <arg type='s' direction='out'/><arg type='s' direction='out'/>
      <arg type='s' direction='out'/><arg type='s' direction='out'/>
    </method>
    <method name='CloseNotification'><arg type='u' direction='in'/></method>
  </interface>
</node>)";

struct NotifyCall {
  std::string app_name;
  guint32 replaces_id = 0;
  std::string icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  std::map<std::string, std::string> hints;  // printed GVariant values
};

// Owns org.freedesktop.Notifications on its own connection and main loop, on a thread of its own.
class NotificationServer {
 public:
  explicit NotificationServer(bool refuse) : m_refuse(refuse) {
    m_thread = std::thread([this] { run(); });
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_ready; });
  }
  ~NotificationServer() {
    if (m_loop != nullptr) {
      g_main_context_invoke(m_context, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      }, m_loop);
    }
    m_thread.join();
  }

  bool owns_name() {
    std::lock_guard lock(m_mutex);
    return m_owned;
  }
  std::vector<NotifyCall> calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  // A signal of the server's, as when the user clicks a notification (ActionInvoked).
  void send_signal(const char* name, GVariant* parameters) {
    struct Signal {
      GDBusConnection* connection;
      const char* name;
      GVariant* parameters;
    };
    g_main_context_invoke_full(m_context, G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
      auto* signal = static_cast<Signal*>(data);
      g_dbus_connection_emit_signal(signal->connection, nullptr, "/org/freedesktop/Notifications",
                                    "org.freedesktop.Notifications", signal->name, signal->parameters, nullptr);
      return G_SOURCE_REMOVE;
    }, new Signal{m_connection, name, g_variant_ref_sink(parameters)}, [](gpointer data) {
      auto* signal = static_cast<Signal*>(data);
      g_variant_unref(signal->parameters);
      delete signal;
    });
  }

 private:
  void run() {
    m_context = g_main_context_new();
    g_main_context_push_thread_default(m_context);
    GDBusConnection* connection = nullptr;
    try {
      connection = testing::private_connection(G_BUS_TYPE_SESSION);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "no session bus: " << error.what();
      finish_setup(false);
      g_main_context_pop_thread_default(m_context);
      return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable = {&NotificationServer::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    m_connection = connection;
    m_loop = g_main_loop_new(m_context, FALSE);
    const guint owner = g_bus_own_name_on_connection(
        connection, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<NotificationServer*>(self)->finish_setup(true);
        },
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<NotificationServer*>(self)->finish_setup(false);
        },
        this, nullptr);
    g_main_loop_run(m_loop);
    g_bus_unown_name(owner);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(m_loop);
    g_main_context_pop_thread_default(m_context);
    g_main_context_unref(m_context);
  }

  void finish_setup(bool owned) {
    std::lock_guard lock(m_mutex);
    m_owned = owned;
    m_ready = true;
    m_changed.notify_all();
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<NotificationServer*>(data);
    const std::string name = method;
    if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "palvony-tests", "1", "1.2"));
    } else if (name == "GetCapabilities") {
      const gchar* capabilities[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (name == "CloseNotification") {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "Notify") {
      self->record(parameters);
      if (self->m_refuse) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Notifications.Error.Refused",
                                                   "notifications are switched off");
      } else {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
      }
    }
  }

  void record(GVariant* parameters) {
    NotifyCall call;
    const gchar *app_name, *icon, *summary, *body;
    GVariantIter *actions, *hints;
    gint32 timeout;
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &call.replaces_id, &icon, &summary, &body, &actions,
                  &hints, &timeout);
    call.app_name = app_name;
    call.icon = icon;
    call.summary = summary;
    call.body = body;
    const gchar* action;
    while (g_variant_iter_next(actions, "&s", &action)) call.actions.push_back(action);
    const gchar* key;
    GVariant* value;
    while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
      gchar* printed = g_variant_print(value, FALSE);
      call.hints[key] = printed;
      g_free(printed);
      g_variant_unref(value);
    }
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
  }

  const bool m_refuse;
  std::thread m_thread;
  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  GDBusConnection* m_connection = nullptr;  // the server thread's
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_ready = false;
  bool m_owned = false;
  std::vector<NotifyCall> m_calls;
};

TEST(LibnotifyNotifier, HandsTheTitleAndBodyOverOnBehalfOfTheApplication) {
  NotificationServer server(/*refuse=*/false);
  ASSERT_TRUE(server.owns_name());
  LibnotifyNotifier notifier("app.palvony.desktop", "Palvony", "Ouvrir");
  auto shown = notifier.show("Nouveau message", "Ana : <salut> & à bientôt");
  ASSERT_TRUE(shown) << shown.error();

  const auto calls = server.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].app_name, "Palvony");
  EXPECT_EQ(calls[0].replaces_id, 0u);
  EXPECT_EQ(calls[0].icon, "");
  EXPECT_EQ(calls[0].summary, "Nouveau message");
  EXPECT_EQ(calls[0].body, "Ana : <salut> & à bientôt");
  // The default action, which a server invokes for a click on the notification.
  EXPECT_EQ(calls[0].actions, (std::vector<std::string>{"default", "Ouvrir"}));
  // No icon, sound, category or grouping hint: only who sent it.
  std::set<std::string> keys;
  for (const auto& [key, value] : calls[0].hints) keys.insert(key);
  EXPECT_EQ(keys, (std::set<std::string>{"desktop-entry", "sender-pid"}));
  EXPECT_EQ(calls[0].hints.at("desktop-entry"), "'app.palvony.desktop'");
}

TEST(LibnotifyNotifier, AClickOnAnOpenNotificationIsHeard) {
  NotificationServer server(/*refuse=*/false);
  ASSERT_TRUE(server.owns_name());
  LibnotifyNotifier notifier("app.palvony.desktop", "Palvony", "Ouvrir");
  std::mutex mutex;
  std::condition_variable changed;
  int clicks = 0;
  notifier.set_click_handler([&] {
    std::lock_guard lock(mutex);
    ++clicks;
    changed.notify_all();
  });
  ASSERT_TRUE(notifier.show("Nouveau message", "Ana"));
  const auto wait_for_clicks = [&](int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return clicks >= count; });
  };
  // The fake server numbers every notification 7.
  server.send_signal("ActionInvoked", g_variant_new("(us)", 7u, "default"));
  ASSERT_TRUE(wait_for_clicks(1));
  server.send_signal("ActionInvoked", g_variant_new("(us)", 7u, "default"));
  ASSERT_TRUE(wait_for_clicks(2));
  // Once the handler is ended, a click reaches nobody.
  notifier.set_click_handler({});
  std::lock_guard lock(mutex);
  EXPECT_EQ(clicks, 2);
}

TEST(LibnotifyNotifier, CallsFromManyThreadsAreAllHandedOver) {
  NotificationServer server(/*refuse=*/false);
  ASSERT_TRUE(server.owns_name());
  LibnotifyNotifier notifier("app.palvony.desktop", "Palvony", "Ouvrir");
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        if (!notifier.show("t" + std::to_string(t), "n" + std::to_string(i))) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(server.calls().size(), 20u);
}

TEST(LibnotifyNotifier, ARefusalIsAnError) {
  NotificationServer server(/*refuse=*/true);
  ASSERT_TRUE(server.owns_name());
  LibnotifyNotifier notifier("app.palvony.desktop", "Palvony", "Ouvrir");
  auto shown = notifier.show("Titre", "Corps");
  ASSERT_FALSE(shown);
  EXPECT_NE(shown.error().find("notifications are switched off"), std::string::npos) << shown.error();
  EXPECT_EQ(server.calls().size(), 1u);
}

TEST(LibnotifyNotifier, ATextWithANulIsNotHandedOver) {
  NotificationServer server(/*refuse=*/false);
  ASSERT_TRUE(server.owns_name());
  LibnotifyNotifier notifier("app.palvony.desktop", "Palvony", "Ouvrir");
  for (const auto& [title, body] : {std::pair<std::string, std::string>{std::string("a\0b", 3), "Corps"},
                                    std::pair<std::string, std::string>{"Titre", std::string("Corps\0", 6)}}) {
    auto shown = notifier.show(title, body);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "a notification text contains a NUL character");
  }
  EXPECT_TRUE(server.calls().empty());
}

TEST(LibnotifyNotifier, NoServerOnTheBusIsAnError) {
  LibnotifyNotifier notifier("app.palvony.desktop", "Palvony", "Ouvrir");
  auto shown = notifier.show("Titre", "Corps");
  ASSERT_FALSE(shown);
  EXPECT_NE(shown.error().find("org.freedesktop.Notifications"), std::string::npos) << shown.error();

  // A server that comes later is found by the next call.
  NotificationServer server(/*refuse=*/false);
  ASSERT_TRUE(server.owns_name());
  auto later = notifier.show("Titre", "Corps");
  EXPECT_TRUE(later) << later.error();
}

}  // namespace
}  // namespace palvony::platform::gtk
