#include "platform/linux/let_go_watcher.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/guarded.hpp"

namespace palvony::platform {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";

struct ScreenSaver {
  const char* name;
  const char* path;
  const char* interface;
};

constexpr ScreenSaver kScreenSavers[] = {
    {"org.freedesktop.ScreenSaver", "/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
};

bool cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

// The signal's only argument when it is the boolean true; anything else (false, a wrong
// signature from a misbehaving sender) is not a let-go.
bool single_true(GVariant* parameters) {
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return false;
  gboolean value = FALSE;
  g_variant_get(parameters, "(b)", &value);
  return value != FALSE;
}

// PropertiesChanged of the session with LockedHint now true.
bool locked_now(GVariant* parameters) {
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return false;
  GVariant* changed = g_variant_get_child_value(parameters, 1);
  GVariant* locked = g_variant_lookup_value(changed, "LockedHint", G_VARIANT_TYPE_BOOLEAN);
  const bool now = locked != nullptr && g_variant_get_boolean(locked);
  if (locked != nullptr) g_variant_unref(locked);
  g_variant_unref(changed);
  return now;
}

}  // namespace

struct LetGoWatcher::Impl {
  LetGoCallback on_let_go;
  // Owned references.
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* system = nullptr;
  GDBusConnection* session = nullptr;
  // Subscriptions and watches on those connections.
  guint sleep_subscription = 0;
  guint locked_subscription = 0;
  guint logind_watch = 0;
  std::vector<guint> screen_saver_subscriptions;
  // Bumped when logind vanishes, so that an answer about an earlier logind is dropped.
  unsigned logind_generation = 0;
  // Questions to the buses not answered yet: the two bus look-ups, the first word of the logind
  // watch, a session question.
  int pending = 2;
  bool logind_seen = false;

  Impl() {
    g_bus_get(G_BUS_TYPE_SYSTEM, cancellable, &Impl::on_system_bus, this);
    g_bus_get(G_BUS_TYPE_SESSION, cancellable, &Impl::on_session_bus, this);
  }

  ~Impl() {
    g_cancellable_cancel(cancellable);
    if (system != nullptr) {
      if (logind_watch != 0) g_bus_unwatch_name(logind_watch);
      if (sleep_subscription != 0) g_dbus_connection_signal_unsubscribe(system, sleep_subscription);
      if (locked_subscription != 0) g_dbus_connection_signal_unsubscribe(system, locked_subscription);
      g_object_unref(system);
    }
    if (session != nullptr) {
      for (guint subscription : screen_saver_subscriptions) g_dbus_connection_signal_unsubscribe(session, subscription);
      g_object_unref(session);
    }
    g_object_unref(cancellable);
  }

  void let_go(LetGoReason reason) {
    if (!on_let_go) return;
    // Called from GDBus: nothing may escape into GLib.
    core::guarded([&] { on_let_go(reason); });
  }

  // -- the system bus: logind ---------------------------------------------------------------

  // The bus a g_bus_get asked for; none when the watcher went away meanwhile (then `data` is not
  // touched) or when there is no such bus (said at debug level, as `without`).
  static GDBusConnection* bus_answer(GAsyncResult* result, gpointer data, const char* without) {
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_finish(result, &error);
    if (cancelled(error)) {
      g_error_free(error);
      return nullptr;
    }
    --static_cast<Impl*>(data)->pending;
    if (connection == nullptr) {
      g_debug("%s: %s", without, error->message);
      g_error_free(error);
    }
    return connection;
  }

  static void on_system_bus(GObject*, GAsyncResult* result, gpointer data) {
    GDBusConnection* connection = bus_answer(result, data, "no system bus, so no sleep or lock signal from logind");
    if (connection == nullptr) return;
    auto* self = static_cast<Impl*>(data);
    self->system = connection;
    self->sleep_subscription = g_dbus_connection_signal_subscribe(
        connection, kLogind, kManager, "PrepareForSleep", kLogindPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &Impl::on_prepare_for_sleep, self, nullptr);
    ++self->pending;
    self->logind_watch = g_bus_watch_name_on_connection(connection, kLogind, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                        &Impl::on_logind_appeared, &Impl::on_logind_vanished,
                                                        self, nullptr);
  }

  static void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                   GVariant* parameters, gpointer data) {
    if (single_true(parameters)) static_cast<Impl*>(data)->let_go(LetGoReason::Sleep);
  }

  // The watch's first word, whichever it is, answers whether logind is there.
  void logind_known() {
    if (!logind_seen) --pending;
    logind_seen = true;
  }

  static void on_logind_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->logind_known();
    const char* id = g_getenv("XDG_SESSION_ID");
    if (id != nullptr && *id != '\0') {
      self->ask_session("GetSession", g_variant_new("(s)", id));
    } else {
      self->ask_by_pid();
    }
  }

  static void on_logind_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    g_debug("no logind on the system bus, so no lock signal from it yet");
    self->logind_known();
    ++self->logind_generation;
    if (self->locked_subscription != 0) g_dbus_connection_signal_unsubscribe(self->system, self->locked_subscription);
    self->locked_subscription = 0;
  }

  void ask_by_pid() { ask_session("GetSessionByPID", g_variant_new("(u)", static_cast<guint32>(::getpid()))); }

  struct SessionQuestion {
    Impl* self;
    unsigned generation;
    bool by_pid;
  };

  void ask_session(const char* method, GVariant* arguments) {
    ++pending;
    auto* question = new SessionQuestion{this, logind_generation, g_str_equal(method, "GetSessionByPID") != FALSE};
    g_dbus_connection_call(system, kLogind, kLogindPath, kManager, method, arguments, G_VARIANT_TYPE("(o)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable, &Impl::on_session_answer, question);
  }

  static void on_session_answer(GObject* source, GAsyncResult* result, gpointer data) {
    auto* question = static_cast<SessionQuestion*>(data);
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (cancelled(error)) {
      g_error_free(error);
      delete question;
      return;
    }
    Impl* self = question->self;
    --self->pending;
    const bool current = question->generation == self->logind_generation;
    const bool by_pid = question->by_pid;
    delete question;
    if (answer == nullptr) {
      if (current && !by_pid) {
        self->ask_by_pid();
      } else if (current) {
        g_debug("logind knows no session of ours, so no lock signal from it: %s", error->message);
      }
      g_error_free(error);
      return;
    }
    const gchar* path = nullptr;
    g_variant_get(answer, "(&o)", &path);
    if (current) self->watch_session(path);
    g_variant_unref(answer);
  }

  void watch_session(const char* path) {
    if (locked_subscription != 0) g_dbus_connection_signal_unsubscribe(system, locked_subscription);
    locked_subscription = g_dbus_connection_signal_subscribe(
        system, kLogind, "org.freedesktop.DBus.Properties", "PropertiesChanged", path, kSession,
        G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_session_properties, this, nullptr);
  }

  static void on_session_properties(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                    GVariant* parameters, gpointer data) {
    if (locked_now(parameters)) static_cast<Impl*>(data)->let_go(LetGoReason::ScreenLocked);
  }

  // -- the session bus: screen savers -------------------------------------------------------

  static void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
    GDBusConnection* connection = bus_answer(result, data, "no session bus, so no signal from a screen saver");
    if (connection == nullptr) return;
    auto* self = static_cast<Impl*>(data);
    self->session = connection;
    for (const auto& saver : kScreenSavers) {
      self->screen_saver_subscriptions.push_back(g_dbus_connection_signal_subscribe(
          connection, saver.name, saver.interface, "ActiveChanged", saver.path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          &Impl::on_active_changed, self, nullptr));
    }
  }

  static void on_active_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* parameters, gpointer data) {
    if (single_true(parameters)) static_cast<Impl*>(data)->let_go(LetGoReason::ScreenSaver);
  }
};

LetGoWatcher::LetGoWatcher(LetGoCallback on_let_go) : m_impl(std::make_unique<Impl>()) {
  m_impl->on_let_go = std::move(on_let_go);
}

LetGoWatcher::~LetGoWatcher() = default;

bool LetGoWatcher::settled() const { return m_impl->pending == 0; }

}  // namespace palvony::platform
