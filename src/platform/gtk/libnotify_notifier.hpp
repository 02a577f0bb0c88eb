// Desktop notifications over the session bus (freedesktop notifications) through libnotify,
// shown on behalf of the application: its product name as the sender, its application
// identifier as the desktop entry, and a default action, which servers invoke when the user
// clicks the notification. Nothing else is set: no icon, sound or grouping.
//
//   platform::gtk::LibnotifyNotifier notifier("app.palvony.desktop", "Palvony", "Ouvrir");
//   notifier.set_click_handler([] { /* bring the app forward */ });
//   auto shown = notifier.show("Titre", "Corps");   // blocks for one D-Bus round trip
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/notifier.hpp"

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _NotifyNotification NotifyNotification;

namespace palvony::platform::gtk {

class LibnotifyNotifier final : public Notifier {
 public:
  // `action_label` names the default action where a server shows it.
  LibnotifyNotifier(std::string application_id, std::string product_name, std::string action_label);
  ~LibnotifyNotifier() override;
  LibnotifyNotifier(const LibnotifyNotifier&) = delete;
  LibnotifyNotifier& operator=(const LibnotifyNotifier&) = delete;

  // Any thread but the notifier's own; calls are serialised. Fails when there is no session bus
  // or no notification server on it, or when the server refuses the notification.
  core::Expected<void, std::string> show(const std::string& title, const std::string& body) override;
  void set_click_handler(std::function<void()> handler) override;

 private:
  // The notifier's thread.
  void run();
  core::Expected<void, std::string> show_here(const std::string& title, const std::string& body);
  void forget(NotifyNotification* notification);
  static void on_default_action(NotifyNotification* notification, char* action, void* self);
  static void on_closed(NotifyNotification* notification, void* self);

  const std::string m_application_id;
  const std::string m_product_name;
  const std::string m_action_label;
  // Every libnotify call, and the D-Bus signals that bring clicks and closes, happen on one
  // thread of the notifier's own, which runs this context.
  GMainContext* m_context;
  GMainLoop* m_loop;
  // Shown notifications that are still open, oldest first: a click reaches only a notification
  // that is still alive. Notifier thread only.
  std::deque<NotifyNotification*> m_open;
  std::mutex m_show_mutex;
  std::mutex m_handler_mutex;
  std::function<void()> m_click_handler;
  std::thread m_thread;
};

}  // namespace palvony::platform::gtk
