// What a window grants its pages: every permission by origin, set on the engine as it starts, the
// page side of what the engine has no setting for, and the profile's preferences for downloads,
// file choosers, printing and passwords.
#include "platform/chromium/chromium_shell_grants.hpp"

#include "platform/chromium/chromium_shell_private.hpp"

namespace palvony::platform::chromium {

PermissionRule permission_rule(Permission permission) {
  using enum Grant;
  switch (permission) {
    // A voice service: the microphone is what it is for.
    case Permission::Microphone: return {"microphone", Granted, Denied};
    // Video and screen sharing, each time through the engine's prompt or picker.
    case Permission::Camera: return {"camera", Prompt, Denied, {}, "media_stream_camera"};
    case Permission::CameraPanTiltZoom: return {"camera", Prompt, Denied, "panTiltZoom", "camera_pan_tilt_zoom"};
    case Permission::DisplayCapture: return {"display-capture", Prompt, Denied};
    // The page chooses its speakers among the devices the microphone's right lists; the
    // engine's own speaker chooser would ask.
    case Permission::SpeakerSelection: return {"speaker-selection", Denied, Denied};
    // The page notifies through the shell's commands, never through the engine.
    case Permission::Notifications: return {"notifications", Denied, Denied};
    case Permission::Push: return {"push", Denied, Denied, "userVisibleOnly"};
    // Nothing of the machine's place, devices or sensors.
    case Permission::Geolocation: return {"geolocation", Denied, Denied};
    case Permission::Midi: return {"midi", Denied, Denied};
    case Permission::MidiSysex: return {"midi", Denied, Denied, "sysex"};
    case Permission::Accelerometer: return {"accelerometer", Denied, Denied};
    case Permission::Gyroscope: return {"gyroscope", Denied, Denied};
    case Permission::Magnetometer: return {"magnetometer", Denied, Denied};
    case Permission::AmbientLightSensor: return {"ambient-light-sensor", Denied, Denied};
    case Permission::Nfc: return {"nfc", Denied, Denied};
    case Permission::IdleDetection: return {"idle-detection", Denied, Denied};
    // Reading the clipboard asks; pasting into the page needs no permission.
    case Permission::ClipboardRead: return {"clipboard-read", Denied, Denied};
    // Writing text to the clipboard from a click: the engine allows it for the focused page.
    case Permission::ClipboardWrite: return {"clipboard-write", EngineDefault, EngineDefault};
    // No work after the page has gone.
    case Permission::BackgroundSync: return {"background-sync", Denied, Denied};
    case Permission::PeriodicBackgroundSync: return {"periodic-background-sync", Denied, Denied};
    case Permission::BackgroundFetch: return {"background-fetch", Denied, Denied};
    case Permission::PaymentHandler: return {"payment-handler", Denied, Denied};
    // Third-party storage, the screens' layout, the installed fonts: each would ask.
    case Permission::StorageAccess: return {"storage-access", Denied, Denied};
    case Permission::TopLevelStorageAccess: return {"top-level-storage-access", Denied, Denied};
    case Permission::WindowManagement: return {"window-management", Denied, Denied};
    case Permission::LocalFonts: return {"local-fonts", Denied, Denied};
    case Permission::CapturedSurfaceControl: return {"captured-surface-control", Denied, Denied};
    // The keyboard stays the desktop's (push-to-talk among it).
    case Permission::KeyboardLock: return {"keyboard-lock", Denied, Denied};
    // A video full screen, the pointer in an embedded game, the screen kept on during a call:
    // the engine allows each on a gesture, without asking, and the user leaves with Escape.
    case Permission::PointerLock: return {"pointer-lock", EngineDefault, EngineDefault};
    case Permission::Fullscreen: return {"fullscreen", EngineDefault, EngineDefault};
    case Permission::ScreenWakeLock: return {"screen-wake-lock", EngineDefault, EngineDefault};
    case Permission::SystemWakeLock: return {"system-wake-lock", Denied, Denied};
    // The engine decides by itself whether storage persists; it never asks.
    case Permission::PersistentStorage: return {"persistent-storage", EngineDefault, EngineDefault};
    // No installing web apps, no reaching into the local network from a page.
    case Permission::WebAppInstallation: return {"web-app-installation", Denied, Denied};
    case Permission::LocalNetworkAccess: return {"local-network-access", Denied, Denied};
    case Permission::Count: break;
  }
  return {"", Denied, Denied};
}

std::string_view setting_name(Grant grant) {
  switch (grant) {
    case Grant::Granted: return "granted";
    case Grant::Prompt: return "prompt";
    case Grant::Denied: return "denied";
    case Grant::EngineDefault: return "";
  }
  return "";
}

nlohmann::json profile_preferences(const std::filesystem::path& download_folder,
                                   const std::vector<std::string>& service_origins) {
  // The engine's content settings "block" (choosers and pickers then refuse at once) and "ask".
  constexpr int kBlock = 2;
  constexpr int kAsk = 3;
  const std::string downloads = download_folder.string();
  json preferences{
      // Printing, and with it the print preview (Ctrl+P, window.print()).
      {"printing", {{"enabled", false}}},
      // No password manager: nothing is offered, nothing lands in "Login Data".
      {"credentials_enable_service", false},
      {"credentials_enable_autosignin", false},
      // No autofill of addresses or cards.
      {"autofill", {{"enabled", false}, {"profile_enabled", false}, {"credit_card_enabled", false}}},
      // Every download asks where to save it, starting in a folder that exists.
      {"download", {{"prompt_for_download", true}, {"default_directory", downloads}, {"directory_upgrade", true}}},
      {"savefile", {{"default_directory", downloads}}},
      // No private windows, no offer to translate the service's page.
      {"incognito", {{"mode_availability", 1}}},
      {"translate", {{"enabled", false}}},
      {"profile",
       {{"password_manager_enabled", false},
        // Device choosers and the file-system API's pickers refuse without a dialog.
        {"default_content_setting_values",
         {{"usb_guard", kBlock},
          {"serial_guard", kBlock},
          {"hid_guard", kBlock},
          {"bluetooth_guard", kBlock},
          {"bluetooth_scanning", kBlock},
          {"file_system_read_guard", kBlock},
          {"file_system_write_guard", kBlock}}}}},
  };
  for (int index = 0; index < static_cast<int>(Permission::Count); ++index) {
    const PermissionRule rule = permission_rule(static_cast<Permission>(index));
    if (rule.content_setting.empty()) continue;
    const std::string setting(rule.content_setting);
    preferences["profile"]["default_content_setting_values"][setting] = kBlock;
    for (const auto& origin : service_origins) {
      // The engine's pattern for an origin: its default port spelt out, any embedder.
      preferences["profile"]["content_settings"]["exceptions"][setting][origin + ":443,*"] = {{"setting", kAsk}};
    }
  }
  return preferences;
}

std::string ChromiumShell::window_guard_script(bool with_popups) const {
  json popups = nullptr;
  // A shell told no pop-up addresses leaves window.open to the new-window handler alone.
  if (with_popups && (!m_config.popup_hosts.empty() || !m_config.popup_host_suffix.empty())) popups = json{{"hosts", m_config.popup_hosts}, {"suffix", m_config.popup_host_suffix}};
  return "(" + std::string(embedded_script("window_guard.js")) + ")(" + popups.dump() + ", " +
         json(m_config.service_origins).dump() + ");";
}

void ChromiumShell::grant_device_rights() {
  // Each permission is set for every origin, then for the service's: the engine takes an
  // origin's own setting over the general one. One the service is asked for has no setting here:
  // the engine's prompt asks, and the profile and the page side refuse it elsewhere.
  for (int index = 0; index < static_cast<int>(Permission::Count); ++index) {
    const PermissionRule rule = permission_rule(static_cast<Permission>(index));
    if (rule.service == Grant::Prompt) continue;
    json permission{{"name", rule.name}};
    if (!rule.option.empty()) permission[std::string(rule.option)] = true;
    if (const auto elsewhere = setting_name(rule.elsewhere); !elsewhere.empty()) {
      m_pipe->call("Browser.setPermission", {{"permission", permission}, {"setting", elsewhere}}, [](auto) {});
    }
    const auto service = setting_name(rule.service);
    if (service.empty()) continue;
    for (const auto& origin : m_config.service_origins) {
      m_pipe->call("Browser.setPermission", {{"permission", permission}, {"setting", service}, {"origin", origin}},
                   [](auto) {});
    }
  }
}

}  // namespace palvony::platform::chromium
