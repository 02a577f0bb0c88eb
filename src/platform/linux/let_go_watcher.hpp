// LetGoWatcher listens on D-Bus for the moments when a held key must be let go: the session's
// screen locks (logind's LockedHint on our session, on the system bus; a screen saver's
// ActiveChanged(true) on the session bus, KDE's org.freedesktop.ScreenSaver at /ScreenSaver or
// GNOME's org.gnome.ScreenSaver at /org/gnome/ScreenSaver), or the machine is about to sleep
// (logind's PrepareForSleep(true)). Once the screen is locked or the machine asleep, the key's
// release goes to the locker or is never sent.
//
//   platform::LetGoWatcher watcher([&hotkeys](platform::LetGoReason) { hotkeys.let_go(); });
//
// Everything is asynchronous on the main thread's GLib main context, where the callback runs. A
// missing bus, logind or screen saver is not an error: that signal simply never comes (a debug
// message says why). Our session is GetSession($XDG_SESSION_ID), else GetSessionByPID(our pid),
// asked again whenever logind (re)appears on the bus.
#pragma once

#include <functional>
#include <memory>

namespace palvony::platform {

enum class LetGoReason {
  ScreenLocked,
  ScreenSaver,
  Sleep,
};

using LetGoCallback = std::function<void(LetGoReason)>;

class LetGoWatcher {
 public:
  explicit LetGoWatcher(LetGoCallback on_let_go);
  ~LetGoWatcher();
  LetGoWatcher(const LetGoWatcher&) = delete;
  LetGoWatcher& operator=(const LetGoWatcher&) = delete;

  // No question to a bus is still awaiting its answer: both buses have been looked up (found or
  // not), logind's presence is known and our session asked for, and every signal that will be
  // listened to is subscribed.
  bool settled() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace palvony::platform
