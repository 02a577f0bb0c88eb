// preferences.json in the application configuration directory: loading at start-up and the
// atomic save of desktop_configure.
//
//   auto record = preferences::load_preferences(shell.config_directory());
//   auto saved = preferences::save_preferences(*directory, *encoded);
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "preferences/preferences.hpp"

namespace palvony::preferences {

inline constexpr std::string_view kPreferencesFileName = "preferences.json";
// A real record is under 300 bytes; a larger file is not one the program wrote.
inline constexpr std::size_t kMaximumPreferencesFileBytes = 64 * 1024;

// The stored record, or the default one when there is no directory, no regular file of at most
// kMaximumPreferencesFileBytes (a symlink to one is followed), the file does not decode or an
// accelerator is empty or over 64 bytes. Never blocks on the file, reports nothing and writes
// nothing.
Preferences load_preferences(const std::optional<std::filesystem::path>& directory);

// The steps of a save, in order; a test names one to make it fail.
enum class SaveStep {
  CreateDirectory,
  OpenTemporary,
  Write,
  Flush,
  Close,
  Rename,
  FlushDirectory,
};
// Answers true for a step that is to fail as if the system had refused it.
using SaveFault = std::function<bool(SaveStep)>;

// Creates the directory with its parents, writes `encoded` to a new temporary file beside
// preferences.json, flushes it to disk and renames it over preferences.json, so the file holds
// either the old record or the new one whatever happens. A symlinked preferences.json is thereby
// replaced by a regular file; its target is never written. A failure (English reason) leaves the
// old file as it was and removes the temporary file.
core::Expected<void, std::string> save_preferences(const std::filesystem::path& directory, std::string_view encoded,
                                                   const SaveFault& fault = {});

}  // namespace palvony::preferences
