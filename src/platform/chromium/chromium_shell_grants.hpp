// What the engine's windows grant a page. Permission by permission: the service's own pages get
// what a voice service needs (the microphone at once; the camera and the screen through the
// engine's own prompt and picker, which the user answers), every other origin nothing that asks.
// Every permission the engine knows is named with its reason; a new one does not build until
// someone decides. And the engine's preferences: downloads, file choosers, printing, passwords.
//
//   for (int p = 0; p < static_cast<int>(Permission::Count); ++p)
//     apply(permission_rule(static_cast<Permission>(p)));
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace palvony::platform::chromium {

enum class Permission {
  Microphone,
  Camera,
  CameraPanTiltZoom,
  DisplayCapture,
  SpeakerSelection,
  Notifications,
  Push,
  Geolocation,
  Midi,
  MidiSysex,
  ClipboardRead,
  ClipboardWrite,
  Accelerometer,
  Gyroscope,
  Magnetometer,
  AmbientLightSensor,
  BackgroundSync,
  PeriodicBackgroundSync,
  BackgroundFetch,
  PaymentHandler,
  IdleDetection,
  Nfc,
  StorageAccess,
  TopLevelStorageAccess,
  WindowManagement,
  LocalFonts,
  CapturedSurfaceControl,
  KeyboardLock,
  PointerLock,
  Fullscreen,
  ScreenWakeLock,
  SystemWakeLock,
  PersistentStorage,
  WebAppInstallation,
  LocalNetworkAccess,
  // Not a permission: how many there are, so that every one of them is applied.
  Count,
};


enum class Grant {
  Granted,        // without asking
  Prompt,         // the engine asks the user (its prompt or picker)
  Denied,         // refused at once, nothing shown
  EngineDefault,  // the engine's own rule, which never asks
};

struct PermissionRule {
  // The name in the engine's permission descriptor ("microphone", "display-capture").
  std::string_view name;
  // For pages of the service's origins, and for every other origin.
  Grant service;
  Grant elsewhere;
  // A member of the descriptor set to true, for a permission of the same name that asks for
  // more ("sysex" of "midi"), or that the engine knows only so ("userVisibleOnly" of "push").
  std::string_view option = {};
  // For a permission the service's pages are asked for (Prompt) and others refused: the
  // profile's content setting that refuses it by default and asks on the service's origins (a
  // protocol override refusing it everywhere would refuse it to them too). Permissions without
  // one are refused elsewhere by the page side of the window's grants.
  std::string_view content_setting = {};
};

PermissionRule permission_rule(Permission permission);

// The engine's word for a grant in Browser.setPermission; empty for EngineDefault.
std::string_view setting_name(Grant grant);

// The profile's preferences for what the engine would offer around a page: every download asks
// where to save it (the save dialog opening in `download_folder`, which exists), no device
// chooser, no file-system picker, no printing, no password manager, no autofill.
// `service_origins` are asked, through the engine's prompt, for what the table has them asked for.
nlohmann::json profile_preferences(const std::filesystem::path& download_folder,
                                   const std::vector<std::string>& service_origins);

}  // namespace palvony::platform::chromium
