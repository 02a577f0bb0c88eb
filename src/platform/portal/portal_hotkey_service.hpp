// Global hot keys through the desktop's org.freedesktop.portal.GlobalShortcuts portal (GDBus), for
// Wayland sessions, where an X11 grab sees keys only while one of our own windows has the focus.
//
//   auto hotkeys = platform::portal::PortalHotkeyService::connect({.session_token = "app_palvony_desktop"});
//   if (hotkeys) hotkeys->register_hotkeys({{combination, handler, "ptt", "Push to talk"}});
//
// The desktop binds an application's shortcuts once per portal session, so every change of the
// registrations closes the session and opens a new one holding all of them; register_hotkeys
// hands a whole batch to one session. The accelerator goes as the preferred trigger: the desktop
// may ask the user to confirm or pick another key. A registration waits for the portal's answers
// on a private main context, at most `reply_timeout` per request, so that it answers
// synchronously; the program's main loop does not run meanwhile. A registration that fails leaves
// none of this service's combinations registered.
//
// Thread contract: the service is made, used and destroyed on the main thread, whose default main
// context dispatches the portal's signals to the handlers.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/hotkey_service.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace palvony::platform::portal {

struct PortalOptions {
  // The last element of the session's object path. Desktops keep the user's choice of keys by
  // application and session token, so it stays the same from one run to the next.
  std::string session_token = "palvony";
  // The longest wait for one answer of the portal (a desktop that asks the user waits for them).
  std::chrono::milliseconds reply_timeout{10'000};
  // The file name of the app's installed desktop entry ("app.palvony.desktop"). Frontends from
  // 1.19.4 on take the app's identity from it when told (their host app registry; GNOME 48 binds
  // no shortcuts for an app without one); ignored when the frontend has no registry or finds no
  // such entry. Empty: the frontend's own guess.
  std::string desktop_entry;
  // The bus to use, borrowed (it outlives the service); when null, a connection of the service's
  // own to the session bus, so that telling the app's identity comes before any other portal call
  // of that connection, as the registry requires.
  GDBusConnection* connection = nullptr;
};

class PortalHotkeyService final : public HotkeyService {
 public:
  // The service when the bus has a portal whose GlobalShortcuts interface answers its `version`
  // property within the timeout; none otherwise (no portal, or no desktop backend for it).
  static std::unique_ptr<PortalHotkeyService> connect(PortalOptions options);

  ~PortalHotkeyService() override;
  PortalHotkeyService(const PortalHotkeyService&) = delete;
  PortalHotkeyService& operator=(const PortalHotkeyService&) = delete;

  core::Expected<void, std::string> unregister_all() override;
  core::Expected<void, std::string> register_hotkey(const KeyCombination& combination,
                                                    HotkeyHandler handler) override;
  core::Expected<void, std::string> register_hotkeys(std::vector<HotkeyRegistration> registrations) override;

  // The object path of the open session, or none.
  std::optional<std::string> session_handle() const;

 private:
  struct Impl;
  explicit PortalHotkeyService(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

// The combination in the portal's trigger syntax (the freedesktop shortcuts format: modifiers
// CTRL, ALT, SHIFT, LOGO and an xkbcommon key name joined by "+", e.g. "CTRL+SHIFT+space"); none
// for a keysym without a name.
std::optional<std::string> portal_trigger(const KeyCombination& combination);

// Whether the session is a Wayland one, from XDG_SESSION_TYPE and WAYLAND_DISPLAY: the session type
// when it says "wayland" or "x11"; otherwise (unset, "tty" under a nested compositor) whether a
// Wayland display is named.
bool is_wayland_session(std::string_view session_type, std::string_view wayland_display);

// `text` as an object path element ([A-Za-z0-9_], never empty): other characters become "_".
std::string object_path_element(std::string_view text);

}  // namespace palvony::platform::portal
