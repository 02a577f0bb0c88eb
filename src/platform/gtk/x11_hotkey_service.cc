#include "platform/gtk/x11_hotkey_service.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace palvony::platform::gtk {

namespace {

// The modifiers that tell combinations apart; Lock and Num Lock are grabbed as variants instead.
constexpr unsigned kCoreModifiers = ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

struct Grab {
  unsigned keycode = 0;
  unsigned modifiers = 0;
  unsigned num_lock = 0;  // the Num Lock mask when it was grabbed
  std::vector<unsigned> variants;
  std::shared_ptr<HotkeyHandler> handler;
  // Pressed and not yet released: further presses are the keyboard's auto-repeat.
  bool held = false;
};

// While a combination is held, how often the keyboard is asked whether its key is still down.
constexpr guint kWatchdogIntervalMs = 250;

}  // namespace

struct X11HotkeyService::Impl {
  GdkDisplay* display = nullptr;  // borrowed from GDK; the grabs below live on it
  gulong closed_handler = 0;
  bool filter_installed = false;
  std::vector<Grab> grabs;
  // The lost-release watchdog: a GLib timeout that runs while some grab is held.
  guint watchdog = 0;

  Display* xdisplay() const { return GDK_DISPLAY_XDISPLAY(display); }
  Window root() const { return DefaultRootWindow(xdisplay()); }

  // GDK's X11 default display, remembered for the grabs; none without one.
  bool acquire_display() {
    GdkDisplay* current = gdk_display_get_default();
    if (current == nullptr || !GDK_IS_X11_DISPLAY(current)) return false;
    if (current != display) {
      forget_display();
      display = current;
      closed_handler = g_signal_connect(display, "closed", G_CALLBACK(&Impl::on_closed), this);
    }
    if (!filter_installed) {
      gdk_window_add_filter(nullptr, &Impl::filter, this);
      filter_installed = true;
    }
    return true;
  }

  void forget_display() {
    if (display != nullptr && closed_handler != 0) g_signal_handler_disconnect(display, closed_handler);
    display = nullptr;
    closed_handler = 0;
    grabs.clear();
    stop_watchdog();
  }

  // A release can be lost: a keyboard grab of another window of this connection (a menu) takes
  // the key's release away from the root window, or the server is switched away from (a locker on
  // another virtual terminal) while the key is down. Another client cannot take it: while the key
  // is down our grab is active and its XGrabKeyboard fails with AlreadyGrabbed. While a grab is
  // held the keyboard's state is polled, and a key found up is released as if its event had come. This lives here rather than in front of the
  // service because only the backend knows the key codes, and its own `held` must be cleared too,
  // or the next press would be taken for auto-repeat and dropped.
  void start_watchdog() {
    if (watchdog == 0) watchdog = g_timeout_add(kWatchdogIntervalMs, &Impl::on_watchdog, this);
  }

  void stop_watchdog() {
    if (watchdog != 0) g_source_remove(watchdog);
    watchdog = 0;
  }

  static gboolean on_watchdog(gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    if (impl->check_held_keys()) return G_SOURCE_CONTINUE;
    impl->watchdog = 0;
    return G_SOURCE_REMOVE;
  }

  // Releases the held grabs whose key is up; answers whether any grab is still held.
  bool check_held_keys() {
    if (display == nullptr) return false;
    std::array<char, 32> keys{};
    XQueryKeymap(xdisplay(), keys.data());
    std::vector<std::shared_ptr<HotkeyHandler>> released;
    bool still_held = false;
    for (auto& grab : grabs) {
      if (!grab.held) continue;
      const bool down = grab.keycode < 256 && (keys[grab.keycode / 8] & (1 << (grab.keycode % 8))) != 0;
      if (down) {
        still_held = true;
        continue;
      }
      grab.held = false;
      released.push_back(grab.handler);
    }
    // The handlers may change the registrations: no reference into `grabs` is held across them.
    for (const auto& handler : released) tell(handler, KeyEvent::Released);
    if (released.empty()) return still_held;
    return std::any_of(grabs.begin(), grabs.end(), [](const Grab& grab) { return grab.held; });
  }

  // Ungrabs every variant of `grab`; answers the X error code, 0 when none.
  int ungrab(const Grab& grab) {
    gdk_x11_display_error_trap_push(display);
    for (unsigned variant : grab.variants) XUngrabKey(xdisplay(), grab.keycode, grab.modifiers | variant, root());
    return gdk_x11_display_error_trap_pop(display);
  }

  static void on_closed(GdkDisplay*, gboolean, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    // The server has dropped the grabs with the connection.
    impl->closed_handler = 0;
    impl->display = nullptr;
    impl->grabs.clear();
    impl->stop_watchdog();
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer self) {
    return static_cast<Impl*>(self)->on_event(*static_cast<XEvent*>(native));
  }

  GdkFilterReturn on_event(const XEvent& event) {
    if (event.type != KeyPress && event.type != KeyRelease) return GDK_FILTER_CONTINUE;
    if (display == nullptr || event.xkey.display != xdisplay() || event.xkey.window != root()) {
      return GDK_FILTER_CONTINUE;
    }
    const XKeyEvent& key = event.xkey;
    std::shared_ptr<HotkeyHandler> handler;
    KeyEvent kind = KeyEvent::Pressed;
    if (event.type == KeyPress) {
      for (auto& grab : grabs) {
        const unsigned state = key.state & kCoreModifiers & ~grab.num_lock;
        if (grab.keycode != key.keycode || grab.modifiers != state) continue;
        // With detectable auto-repeat a held key sends presses only; pass on the first.
        if (grab.held) return GDK_FILTER_REMOVE;
        grab.held = true;
        handler = grab.handler;
        start_watchdog();
        break;
      }
    } else {
      // The modifiers may be up already (they often go first), so the key alone decides.
      for (auto& grab : grabs) {
        if (grab.keycode != key.keycode || !grab.held) continue;
        grab.held = false;
        handler = grab.handler;
        kind = KeyEvent::Released;
        break;
      }
    }
    if (!handler) return GDK_FILTER_CONTINUE;
    // The handler may change the registrations; nothing of `grabs` is used after this.
    tell(handler, kind);
    return GDK_FILTER_REMOVE;
  }
};

X11HotkeyService::X11HotkeyService() : m_impl(std::make_unique<Impl>()) {}

X11HotkeyService::~X11HotkeyService() {
  if (m_impl->display != nullptr) {
    for (const auto& grab : m_impl->grabs) (void)m_impl->ungrab(grab);
    XFlush(m_impl->xdisplay());
  }
  m_impl->forget_display();
  if (m_impl->filter_installed) gdk_window_remove_filter(nullptr, &Impl::filter, m_impl.get());
}

core::Expected<void, std::string> X11HotkeyService::unregister_all() {
  if (m_impl->grabs.empty()) return {};
  int error = 0;
  for (const auto& grab : m_impl->grabs) {
    const int ungrabbed = m_impl->ungrab(grab);
    if (ungrabbed != 0) error = ungrabbed;
  }
  m_impl->grabs.clear();
  m_impl->stop_watchdog();
  if (error != 0) return core::unexpected("XUngrabKey failed with X error " + std::to_string(error));
  return {};
}

core::Expected<void, std::string> X11HotkeyService::register_hotkey(const KeyCombination& combination,
                                                                  HotkeyHandler handler) {
  if (!m_impl->acquire_display()) return core::unexpected(std::string("no X11 display"));
  Display* x = m_impl->xdisplay();

  const KeyCode keycode = XKeysymToKeycode(x, combination.keysym);
  if (keycode == 0) return core::unexpected("the keyboard has no key for keysym " + keysym_text(combination.keysym));
  for (const auto& grab : m_impl->grabs) {
    if (grab.keycode == keycode && grab.modifiers == combination.modifiers) {
      return core::unexpected(std::string("combination already registered"));
    }
  }

  // GDK turns detectable auto-repeat on for its connection; asking again costs nothing and keeps
  // a held key from sending a release before every repeated press.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(x, True, &supported);

  Grab grab;
  grab.keycode = keycode;
  grab.modifiers = combination.modifiers;
  grab.num_lock = XkbKeysymToModifiers(x, XK_Num_Lock);
  grab.variants = {0, LockMask};
  if (grab.num_lock != 0 && grab.num_lock != LockMask) {
    grab.variants.push_back(grab.num_lock);
    grab.variants.push_back(grab.num_lock | LockMask);
  }
  grab.handler = std::make_shared<HotkeyHandler>(std::move(handler));

  // The trap syncs with the server, so a grab that another client holds comes back as BadAccess
  // here; the variants that did succeed are released again.
  gdk_x11_display_error_trap_push(m_impl->display);
  for (unsigned variant : grab.variants) {
    XGrabKey(x, keycode, combination.modifiers | variant, m_impl->root(), False, GrabModeAsync, GrabModeAsync);
  }
  const int error = gdk_x11_display_error_trap_pop(m_impl->display);
  if (error != 0) {
    (void)m_impl->ungrab(grab);
    if (error == BadAccess) return core::unexpected(std::string("the combination is grabbed by another client"));
    return core::unexpected("XGrabKey failed with X error " + std::to_string(error));
  }
  m_impl->grabs.push_back(std::move(grab));
  return {};
}

}  // namespace palvony::platform::gtk
