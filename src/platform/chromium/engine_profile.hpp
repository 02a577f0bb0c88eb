// The engine's profile made ready before the engine starts: the preferences of what the windows
// grant merged into the engine's own, and the locks of an engine that no longer runs cleared.
//
//   prepare_profile(profile, {.download_folder = home / "Downloads"});
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/expected.hpp"

namespace palvony::platform::chromium {

struct ProfileSettings {
  // Where the save dialog of a download opens; it must exist (the engine would create its own
  // default, ~/Downloads, otherwise).
  std::filesystem::path download_folder;
  // The service's origins ("https://palvony.app"), asked for what other origins are refused.
  std::vector<std::string> service_origins;
};

// Writes profile_preferences into the profile's "Default/Preferences", keeping every other
// preference already there (a file that is not a JSON object is replaced), and removes the
// engine's Singleton* entries. Only the single instance of the app may call it, before it starts
// the engine: a lock left by an engine of another host name (a renamed machine, a home restored
// from a backup) would otherwise make the engine ask whether the profile is in use elsewhere.
core::Expected<void, std::string> prepare_profile(const std::filesystem::path& profile,
                                                  const ProfileSettings& settings);

}  // namespace palvony::platform::chromium
