// The desktop notification service: shows one notification with a title and a body on behalf of
// the application, and tells of clicks on them. Backend: LibnotifyNotifier (freedesktop
// notifications over the session bus).
//
// Thread contract: `show` may be called from any thread; calls are serialised inside. It blocks
// until the notification server has taken or refused the notification (one D-Bus round trip), so
// commands call it on the blocking pool, never on the main thread.
#pragma once

#include <functional>
#include <string>

#include "core/expected.hpp"

namespace palvony::platform {

class Notifier {
 public:
  virtual ~Notifier() = default;

  // Hands the notification over; an English reason when that fails (no session bus, no
  // notification server, a refusal). What happens after the hand-over is not reported.
  virtual core::Expected<void, std::string> show(const std::string& title, const std::string& body) = 0;

  // Called on a thread of the notifier's own whenever the user clicks one of its notifications,
  // on servers that offer actions. Replaces the previous handler; an empty one ends the calls,
  // and no call is under way once this returns.
  virtual void set_click_handler(std::function<void()> handler) = 0;
};

}  // namespace palvony::platform
