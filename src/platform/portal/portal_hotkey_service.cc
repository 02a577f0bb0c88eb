#include "platform/portal/portal_hotkey_service.hpp"

#include <X11/Xlib.h>
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>

namespace palvony::platform::portal {

namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kShortcutsInterface[] = "org.freedesktop.portal.GlobalShortcuts";
constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";
constexpr char kSessionInterface[] = "org.freedesktop.portal.Session";
constexpr char kRegistryInterface[] = "org.freedesktop.host.portal.Registry";
constexpr std::string_view kDesktopSuffix = ".desktop";

// Request tokens only need to differ between the requests of one connection.
std::atomic<unsigned> g_next_request{0};

std::string next_request_token() { return "palvony" + std::to_string(++g_next_request); }

struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

struct Bound {
  std::string id;
  std::string description;
  std::string trigger;
  KeyCombination combination;
  std::shared_ptr<HotkeyHandler> handler;
  // Activated and not yet deactivated: further activations are the keyboard's auto-repeat.
  bool held = false;
};

// A connection of our own to the session bus; null when there is none.
GDBusConnection* open_session_bus() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (address == nullptr) return nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  return connection;
}

// Tells the frontend's host app registry which desktop entry is ours: the app id is the entry's
// name without ".desktop". A frontend without the registry, or that finds no such entry installed,
// answers an error, and then keeps its own guess.
void register_app(GDBusConnection* connection, std::string_view desktop_entry, int timeout_ms) {
  if (desktop_entry.size() <= kDesktopSuffix.size() || !desktop_entry.ends_with(kDesktopSuffix)) return;
  const std::string app_id(desktop_entry.substr(0, desktop_entry.size() - kDesktopSuffix.size()));
  Variant reply(g_dbus_connection_call_sync(connection, kPortalName, kPortalPath, kRegistryInterface, "Register",
                                            g_variant_new("(sa{sv})", app_id.c_str(), nullptr), nullptr,
                                            G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, nullptr));
}

// The ids of the `shortcuts` member (a(sa{sv})) of a portal answer.
void add_shortcut_ids(GVariant* results, std::set<std::string>& ids) {
  if (results == nullptr) return;
  Variant shortcuts(g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
  if (!shortcuts) return;
  const gsize count = g_variant_n_children(shortcuts.get());
  for (gsize i = 0; i < count; ++i) {
    Variant shortcut(g_variant_get_child_value(shortcuts.get(), i));
    const gchar* id = nullptr;
    g_variant_get_child(shortcut.get(), 0, "&s", &id);
    ids.insert(id);
  }
}

}  // namespace

struct PortalHotkeyService::Impl {
  // Owned references.
  GDBusConnection* connection = nullptr;

  PortalOptions options;  // its connection is `connection`, referenced above

  std::string sender;  // the unique name as the portal writes it in request paths
  guint shortcut_signals = 0;
  guint closed_signal = 0;
  std::optional<std::string> session;
  std::vector<Bound> bound;

  ~Impl() {
    close_session();
    if (shortcut_signals != 0) g_dbus_connection_signal_unsubscribe(connection, shortcut_signals);
    if (connection != nullptr) g_object_unref(connection);
  }

  // Within what GDBus and GLib's timers take; never unbounded.
  int timeout_ms() const {
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(options.reply_timeout.count(), 1, 600'000));
  }

  struct Answer {
    guint32 code = 2;
    Variant results;
  };

  struct Wait {
    bool answered = false;
    bool timed_out = false;
    Answer answer;
  };

  static void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
    auto* wait = static_cast<Wait*>(data);
    if (wait->answered || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &wait->answer.code, &results);
    wait->answer.results.reset(results);
    wait->answered = true;
  }

  static gboolean on_timeout(gpointer data) {
    static_cast<Wait*>(data)->timed_out = true;
    return G_SOURCE_REMOVE;
  }

  // Calls `method` of the portal, whose options carry `token` as handle_token, and waits for its
  // Request's Response. The wait runs a private main context, so nothing else of the program is
  // dispatched meanwhile; the Response is subscribed to before the call, at the path the portal
  // derives from our name and the token, so it cannot come too early.
  core::Expected<Answer, std::string> request(const char* method, GVariant* parameters, const std::string& token) {
    const std::string path = std::string(kPortalPath) + "/request/" + sender + "/" + token;
    Wait wait;
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    const guint subscription =
        g_dbus_connection_signal_subscribe(connection, kPortalName, kRequestInterface, "Response", path.c_str(),
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_response, &wait, nullptr);
    std::optional<std::string> failure;
    GError* raw_error = nullptr;
    Variant reply(g_dbus_connection_call_sync(connection, kPortalName, kPortalPath, kShortcutsInterface, method,
                                              parameters, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                              timeout_ms(), nullptr, &raw_error));
    Error error(raw_error);
    if (!reply) {
      failure = std::string(method) + " failed: " + error->message;
    } else {
      const gchar* handle = nullptr;
      g_variant_get(reply.get(), "(&o)", &handle);
      if (path != handle) {
        failure = std::string(method) + " answered on an unexpected request " + handle;
      } else {
        GSource* timer = g_timeout_source_new(static_cast<guint>(timeout_ms()));
        g_source_set_callback(timer, &Impl::on_timeout, &wait, nullptr);
        g_source_attach(timer, context);
        while (!wait.answered && !wait.timed_out) g_main_context_iteration(context, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
        if (!wait.answered) {
          failure = std::string(method) + " got no answer in time";
          // Withdraws the request (a dialog the desktop may still show); nobody waits for the reply.
          g_dbus_connection_call(connection, kPortalName, path.c_str(), kRequestInterface, "Close", nullptr, nullptr,
                                 G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
        }
      }
    }
    g_dbus_connection_signal_unsubscribe(connection, subscription);
    // Lets go of what the subscription left queued on the private context.
    for (int i = 0; i < 100 && g_main_context_iteration(context, FALSE); ++i) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    if (failure) return core::unexpected(std::move(*failure));
    return std::move(wait.answer);
  }

  GVariant* shortcuts_variant(const std::vector<Bound>& list) const {
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& entry : list) {
      GVariantBuilder details;
      g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&details, "{sv}", "description", g_variant_new_string(entry.description.c_str()));
      g_variant_builder_add(&details, "{sv}", "preferred_trigger", g_variant_new_string(entry.trigger.c_str()));
      g_variant_builder_add(&shortcuts, "(sa{sv})", entry.id.c_str(), &details);
    }
    return g_variant_ref_sink(g_variant_builder_end(&shortcuts));
  }

  // Opens a session holding `list` and binds it; on failure no session is left open.
  core::Expected<void, std::string> open_session(const std::vector<Bound>& list) {
    Variant shortcuts(shortcuts_variant(list));

    // The shortcuts go in CreateSession's options too: KDE Plasma 5.27 registers them from there.
    const std::string create_token = next_request_token();
    GVariantBuilder create_options;
    g_variant_builder_init(&create_options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&create_options, "{sv}", "handle_token", g_variant_new_string(create_token.c_str()));
    g_variant_builder_add(&create_options, "{sv}", "session_handle_token",
                          g_variant_new_string(options.session_token.c_str()));
    g_variant_builder_add(&create_options, "{sv}", "shortcuts", shortcuts.get());
    auto created = request("CreateSession", g_variant_new("(a{sv})", &create_options), create_token);
    if (!created) return core::unexpected(std::move(created).error());
    if (created->code != 0) {
      return core::unexpected("the desktop refused the shortcuts session (response " +
                              std::to_string(created->code) + ")");
    }
    // Frontend 1.16 answers the handle as a string, the documentation as an object path.
    Variant handle(g_variant_lookup_value(created->results.get(), "session_handle", nullptr));
    if (!handle || !(g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_STRING) ||
                     g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_OBJECT_PATH)) ||
        !g_variant_is_object_path(g_variant_get_string(handle.get(), nullptr))) {
      return core::unexpected(std::string("the portal answered no session handle"));
    }
    session = g_variant_get_string(handle.get(), nullptr);
    closed_signal = g_dbus_connection_signal_subscribe(connection, kPortalName, kSessionInterface, "Closed",
                                                       session->c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                       &Impl::on_session_closed, this, nullptr);
    std::set<std::string> ids;
    add_shortcut_ids(created->results.get(), ids);

    const std::string bind_token = next_request_token();
    GVariantBuilder bind_options;
    g_variant_builder_init(&bind_options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&bind_options, "{sv}", "handle_token", g_variant_new_string(bind_token.c_str()));
    auto bound_now = request("BindShortcuts",
                             g_variant_new("(o@a(sa{sv})sa{sv})", session->c_str(), shortcuts.get(), "", &bind_options),
                             bind_token);
    // GNOME 48 answers 2 ("other") once the user has added the shortcuts, with them listed: what
    // it lists is bound. Without them listed, 2 fails as it says.
    std::set<std::string> listed;
    if (bound_now && bound_now->code == 2) add_shortcut_ids(bound_now->results.get(), listed);
    if (!bound_now || (bound_now->code != 0 && !(bound_now->code == 2 && binds_all(listed, list)))) {
      close_session();
      if (!bound_now) return core::unexpected(std::move(bound_now).error());
      return core::unexpected("the desktop refused the shortcuts (response " + std::to_string(bound_now->code) + ")");
    }
    // KDE Plasma 5.27 lists them in CreateSession's answer, the documentation in BindShortcuts';
    // Plasma 6 answers a bind the user confirmed with no list: then the session is asked for it.
    add_shortcut_ids(bound_now->results.get(), ids);
    if (!binds_all(ids, list)) {
      const std::string list_token = next_request_token();
      GVariantBuilder list_options;
      g_variant_builder_init(&list_options, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&list_options, "{sv}", "handle_token", g_variant_new_string(list_token.c_str()));
      auto listed = request("ListShortcuts", g_variant_new("(oa{sv})", session->c_str(), &list_options), list_token);
      if (listed && listed->code == 0) add_shortcut_ids(listed->results.get(), ids);
    }
    for (const auto& entry : list) {
      if (ids.count(entry.id) == 0) {
        close_session();
        return core::unexpected("the desktop did not bind the shortcut " + entry.id);
      }
    }
    return {};
  }

  static bool binds_all(const std::set<std::string>& ids, const std::vector<Bound>& list) {
    return std::all_of(list.begin(), list.end(), [&](const Bound& entry) { return ids.count(entry.id) != 0; });
  }

  void close_session() {
    if (!session) return;
    if (closed_signal != 0) g_dbus_connection_signal_unsubscribe(connection, closed_signal);
    closed_signal = 0;
    // Waits for the reply: the next session reuses the token, so this one must be gone first. A
    // session the portal has dropped already answers an error, which changes nothing.
    Variant reply(g_dbus_connection_call_sync(connection, kPortalName, session->c_str(), kSessionInterface, "Close",
                                              nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms(),
                                              nullptr, nullptr));
    session.reset();
  }

  static void on_shortcut_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                                 GVariant* parameters, gpointer self) {
    static_cast<Impl*>(self)->on_shortcut(member, parameters);
  }

  void on_shortcut(const gchar* member, GVariant* parameters) {
    const bool activated = std::strcmp(member, "Activated") == 0;
    if (!activated && std::strcmp(member, "Deactivated") != 0) return;
    if (!session || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar* handle = nullptr;
    const gchar* id = nullptr;
    g_variant_get_child(parameters, 0, "&o", &handle);
    g_variant_get_child(parameters, 1, "&s", &id);
    // Frontend 1.16 sends every application's activations to every client.
    if (*session != handle) return;
    std::shared_ptr<HotkeyHandler> handler;
    for (auto& entry : bound) {
      if (entry.id != id || entry.held == activated) continue;
      entry.held = activated;
      handler = entry.handler;
      break;
    }
    // The handler may change the registrations; nothing of `bound` is used after this.
    tell(handler, activated ? KeyEvent::Pressed : KeyEvent::Released);
  }

  static void on_session_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                                gpointer self) {
    static_cast<Impl*>(self)->on_closed();
  }

  // The desktop ended the session: its shortcuts are gone, and a held key will send no release.
  void on_closed() {
    if (closed_signal != 0) g_dbus_connection_signal_unsubscribe(connection, closed_signal);
    closed_signal = 0;
    session.reset();
    std::vector<std::shared_ptr<HotkeyHandler>> held;
    for (const auto& entry : bound) {
      if (entry.held) held.push_back(entry.handler);
    }
    bound.clear();
    for (const auto& handler : held) tell(handler, KeyEvent::Released);
  }
};

PortalHotkeyService::PortalHotkeyService(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

PortalHotkeyService::~PortalHotkeyService() = default;

std::unique_ptr<PortalHotkeyService> PortalHotkeyService::connect(PortalOptions options) {
  auto impl = std::make_unique<Impl>();
  options.session_token = object_path_element(options.session_token);
  impl->options = options;
  if (options.connection != nullptr) {
    impl->connection = G_DBUS_CONNECTION(g_object_ref(options.connection));
  } else {
    impl->connection = open_session_bus();
    if (impl->connection == nullptr) return nullptr;
  }
  if (!options.desktop_entry.empty()) register_app(impl->connection, options.desktop_entry, impl->timeout_ms());
  const gchar* unique_name = g_dbus_connection_get_unique_name(impl->connection);
  if (unique_name == nullptr) return nullptr;
  // The portal writes ":1.42" as "1_42" in request paths.
  for (const char* c = unique_name; *c != '\0'; ++c) {
    if (*c != ':') impl->sender.push_back(*c == '.' ? '_' : *c);
  }
  // The interface answers its version only when a desktop backend implements it.
  Variant version(g_dbus_connection_call_sync(impl->connection, kPortalName, kPortalPath,
                                              "org.freedesktop.DBus.Properties", "Get",
                                              g_variant_new("(ss)", kShortcutsInterface, "version"),
                                              G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, impl->timeout_ms(),
                                              nullptr, nullptr));
  if (!version) return nullptr;
  impl->shortcut_signals = g_dbus_connection_signal_subscribe(
      impl->connection, kPortalName, kShortcutsInterface, nullptr, kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      &Impl::on_shortcut_signal, impl.get(), nullptr);
  return std::unique_ptr<PortalHotkeyService>(new PortalHotkeyService(std::move(impl)));
}

core::Expected<void, std::string> PortalHotkeyService::unregister_all() {
  m_impl->close_session();
  m_impl->bound.clear();
  return {};
}

core::Expected<void, std::string> PortalHotkeyService::register_hotkey(const KeyCombination& combination,
                                                                     HotkeyHandler handler) {
  std::vector<HotkeyRegistration> one;
  one.push_back({.combination = combination, .handler = std::move(handler)});
  return register_hotkeys(std::move(one));
}

core::Expected<void, std::string> PortalHotkeyService::register_hotkeys(std::vector<HotkeyRegistration> registrations) {
  if (registrations.empty()) return {};
  std::vector<Bound> next = m_impl->bound;
  for (auto& entry : next) entry.held = false;
  for (auto& registration : registrations) {
    auto trigger = portal_trigger(registration.combination);
    if (!trigger) return core::unexpected("no key name for keysym " + keysym_text(registration.combination.keysym));
    Bound entry;
    entry.combination = registration.combination;
    entry.trigger = std::move(*trigger);
    entry.id = registration.id.empty() ? "shortcut" + std::to_string(next.size() + 1) : registration.id;
    entry.description = registration.description.empty() ? entry.id : registration.description;
    entry.handler = std::make_shared<HotkeyHandler>(std::move(registration.handler));
    for (const auto& other : next) {
      if (other.combination == entry.combination) {
        return core::unexpected(std::string("combination already registered"));
      }
      if (other.id == entry.id) return core::unexpected("shortcut " + entry.id + " already registered");
    }
    next.push_back(std::move(entry));
  }
  // A session is bound once: the new set goes to a new session.
  m_impl->close_session();
  m_impl->bound.clear();
  auto opened = m_impl->open_session(next);
  if (!opened) return opened;
  m_impl->bound = std::move(next);
  return {};
}

std::optional<std::string> PortalHotkeyService::session_handle() const { return m_impl->session; }

std::optional<std::string> portal_trigger(const KeyCombination& combination) {
  constexpr std::uint32_t known = kControlModifier | kAltModifier | kShiftModifier | kSuperModifier;
  if ((combination.modifiers & ~known) != 0) return std::nullopt;
  // X11's keysym names are xkbcommon's.
  const char* name = XKeysymToString(combination.keysym);
  if (name == nullptr || *name == '\0') return std::nullopt;
  std::string trigger;
  if (combination.modifiers & kControlModifier) trigger += "CTRL+";
  if (combination.modifiers & kAltModifier) trigger += "ALT+";
  if (combination.modifiers & kShiftModifier) trigger += "SHIFT+";
  if (combination.modifiers & kSuperModifier) trigger += "LOGO+";
  return trigger + name;
}

bool is_wayland_session(std::string_view session_type, std::string_view wayland_display) {
  if (session_type == "wayland") return true;
  if (session_type == "x11") return false;
  return !wayland_display.empty();
}

std::string object_path_element(std::string_view text) {
  std::string element;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    element.push_back(plain ? c : '_');
  }
  if (element.empty()) element = "_";
  return element;
}

}  // namespace palvony::platform::portal
