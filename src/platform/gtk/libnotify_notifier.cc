#include "platform/gtk/libnotify_notifier.hpp"

#include <libnotify/notify.h>

namespace palvony::platform::gtk {

namespace {

// Pushes a context as the thread's default for the scope, so that the D-Bus proxy that libnotify
// makes on first use subscribes its signals there.
class ThreadDefaultContext {
 public:
  explicit ThreadDefaultContext(GMainContext* context) : m_context(context) {
    g_main_context_push_thread_default(m_context);
  }
  ~ThreadDefaultContext() {
    // Signals queued since the last call (a notification closed, say) are dispatched and freed.
    for (int i = 0; i < 256 && g_main_context_iteration(m_context, FALSE); ++i) {
    }
    g_main_context_pop_thread_default(m_context);
  }
  ThreadDefaultContext(const ThreadDefaultContext&) = delete;
  ThreadDefaultContext& operator=(const ThreadDefaultContext&) = delete;

 private:
  GMainContext* m_context;
};

}  // namespace

LibnotifyNotifier::LibnotifyNotifier(std::string application_id, std::string product_name)
    : m_application_id(std::move(application_id)),
      m_product_name(std::move(product_name)),
      m_context(g_main_context_new()) {}

LibnotifyNotifier::~LibnotifyNotifier() {
  {
    std::lock_guard lock(m_mutex);
    ThreadDefaultContext scope(m_context);
    if (notify_is_initted()) notify_uninit();
  }
  g_main_context_unref(m_context);
}

core::Expected<void, std::string> LibnotifyNotifier::show(const std::string& title, const std::string& body) {
  // libnotify takes C strings: a NUL would show a notification other than the one asked for.
  if (title.find('\0') != std::string::npos || body.find('\0') != std::string::npos) {
    return core::unexpected(std::string("a notification text contains a NUL character"));
  }
  std::lock_guard lock(m_mutex);
  ThreadDefaultContext scope(m_context);
  if (!notify_is_initted() && !notify_init(m_product_name.c_str())) {
    return core::unexpected(std::string("libnotify could not be initialised"));
  }
  NotifyNotification* notification = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  notify_notification_set_app_name(notification, m_product_name.c_str());
  notify_notification_set_hint_string(notification, "desktop-entry", m_application_id.c_str());
  GError* error = nullptr;
  const bool shown = notify_notification_show(notification, &error);
  g_object_unref(notification);
  if (!shown) {
    std::string reason = error != nullptr ? error->message : "the notification server refused the notification";
    g_clear_error(&error);
    return core::unexpected(std::move(reason));
  }
  return {};
}

}  // namespace palvony::platform::gtk
