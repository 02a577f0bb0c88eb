#include "platform/gtk/libnotify_notifier.hpp"

#include <libnotify/notify.h>

#include <algorithm>
#include <future>

namespace palvony::platform::gtk {

namespace {

// How many shown notifications stay clickable; a server keeps few more on screen.
constexpr std::size_t kOpenNotifications = 32;

// Runs `work` on the context's thread and waits for it.
template <typename Result>
Result run_on(GMainContext* context, std::function<Result()> work) {
  struct Call {
    std::function<Result()> work;
    std::promise<Result> result;
  };
  Call call{std::move(work), {}};
  auto future = call.result.get_future();
  g_main_context_invoke(
      context,
      [](gpointer data) -> gboolean {
        auto* call = static_cast<Call*>(data);
        call->result.set_value(call->work());
        return G_SOURCE_REMOVE;
      },
      &call);
  return future.get();
}

}  // namespace

LibnotifyNotifier::LibnotifyNotifier(std::string application_id, std::string product_name, std::string action_label)
    : m_application_id(std::move(application_id)),
      m_product_name(std::move(product_name)),
      m_action_label(std::move(action_label)),
      m_context(g_main_context_new()),
      m_loop(g_main_loop_new(m_context, FALSE)) {
  m_thread = std::thread([this] { run(); });
}

LibnotifyNotifier::~LibnotifyNotifier() {
  set_click_handler({});
  run_on<bool>(m_context, [this] {
    for (auto* notification : m_open) g_object_unref(notification);
    m_open.clear();
    if (notify_is_initted()) notify_uninit();
    g_main_loop_quit(m_loop);
    return true;
  });
  m_thread.join();
  g_main_loop_unref(m_loop);
  g_main_context_unref(m_context);
}

void LibnotifyNotifier::run() {
  // The D-Bus proxy that libnotify makes on first use subscribes its signals on this context.
  g_main_context_push_thread_default(m_context);
  g_main_loop_run(m_loop);
  g_main_context_pop_thread_default(m_context);
}

core::Expected<void, std::string> LibnotifyNotifier::show(const std::string& title, const std::string& body) {
  // libnotify takes C strings: a NUL would show a notification other than the one asked for.
  if (title.find('\0') != std::string::npos || body.find('\0') != std::string::npos) {
    return core::unexpected(std::string("a notification text contains a NUL character"));
  }
  std::lock_guard lock(m_show_mutex);
  return run_on<core::Expected<void, std::string>>(m_context, [&] { return show_here(title, body); });
}

core::Expected<void, std::string> LibnotifyNotifier::show_here(const std::string& title, const std::string& body) {
  if (!notify_is_initted() && !notify_init(m_product_name.c_str())) {
    return core::unexpected(std::string("libnotify could not be initialised"));
  }
  NotifyNotification* notification = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  notify_notification_set_app_name(notification, m_product_name.c_str());
  notify_notification_set_hint_string(notification, "desktop-entry", m_application_id.c_str());
  // "default" is the action a server invokes for a click on the notification itself.
  notify_notification_add_action(notification, "default", m_action_label.c_str(), &on_default_action, this, nullptr);
  g_signal_connect(notification, "closed", G_CALLBACK(&LibnotifyNotifier::on_closed), this);
  GError* error = nullptr;
  if (!notify_notification_show(notification, &error)) {
    std::string reason = error != nullptr ? error->message : "the notification server refused the notification";
    g_clear_error(&error);
    g_object_unref(notification);
    return core::unexpected(std::move(reason));
  }
  m_open.push_back(notification);
  if (m_open.size() > kOpenNotifications) forget(m_open.front());
  return {};
}

void LibnotifyNotifier::forget(NotifyNotification* notification) {
  const auto it = std::find(m_open.begin(), m_open.end(), notification);
  if (it == m_open.end()) return;
  m_open.erase(it);
  g_signal_handlers_disconnect_by_data(notification, this);
  g_object_unref(notification);
}

void LibnotifyNotifier::on_default_action(NotifyNotification*, char*, void* self) {
  auto* notifier = static_cast<LibnotifyNotifier*>(self);
  // Under the lock, so that a handler being replaced is not running any more.
  std::lock_guard lock(notifier->m_handler_mutex);
  if (notifier->m_click_handler) notifier->m_click_handler();
}

void LibnotifyNotifier::on_closed(NotifyNotification* notification, void* self) {
  // Let go once the signal's emission is over, not in its middle.
  struct Closed {
    LibnotifyNotifier* notifier;
    NotifyNotification* notification;
  };
  GSource* later = g_idle_source_new();
  g_source_set_callback(
      later,
      [](gpointer data) -> gboolean {
        auto* closed = static_cast<Closed*>(data);
        closed->notifier->forget(closed->notification);
        return G_SOURCE_REMOVE;
      },
      new Closed{static_cast<LibnotifyNotifier*>(self), notification},
      [](gpointer data) { delete static_cast<Closed*>(data); });
  g_source_attach(later, static_cast<LibnotifyNotifier*>(self)->m_context);
  g_source_unref(later);
}

void LibnotifyNotifier::set_click_handler(std::function<void()> handler) {
  std::lock_guard lock(m_handler_mutex);
  m_click_handler = std::move(handler);
}

}  // namespace palvony::platform::gtk
