/*
 * Prepares a browser profile on disk: the stored preferences are read, the shell's own are laid
 * over them, the result replaces the old file, and the engine's lock files are removed. The first
 * failure ends the work, so the locks stay when the preferences could not be written. Call it only
 * while no engine has the profile open, since the locks go without a check of who holds them.
 */
#include "platform/chromium/engine_profile.hpp"

#include "platform/chromium/chromium_shell_grants.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace palvony::platform::chromium {

namespace {

using nlohmann::json;

// `into` gets every member of `from`, objects merged member by member.
void merge(json& into, const json& from) {
  for (const auto& [key, value] : from.items()) {
    // Given {"a":{"x":1,"y":2}}, merging {"a":{"y":3}} yields {"a":{"x":1,"y":3}}; arrays and
    // scalars are replaced whole.
    if (value.is_object() && into.contains(key) && into[key].is_object()) {
      merge(into[key], value);
    } else {
      into[key] = value;
    }
  }
}

json read_preferences(const std::filesystem::path& path) {
  std::ifstream input(path, std::ios::binary);
  if (!input) return json::object();
  std::ostringstream text;
  text << input.rdbuf();
  // With exceptions off, bad JSON gives a discarded value, which is no object, so a damaged file
  // counts as empty.
  json value = json::parse(text.str(), nullptr, false);
  return value.is_object() ? value : json::object();
}

core::Expected<void, std::string> write_private(const std::filesystem::path& path, const std::string& text) {
  // Beside the target, so that the rename stays within one folder and swaps the file in one step.
  const std::filesystem::path temporary = path.string() + ".palvony-new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return core::unexpected("cannot write " + temporary.string());
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t step = ::write(fd, text.data() + written, text.size() - written);
    if (step <= 0) {
      ::close(fd);
      ::unlink(temporary.c_str());
      return core::unexpected("cannot write " + temporary.string());
    }
    written += static_cast<std::size_t>(step);
  }
  // Flushed before the rename, lest a crash leave the final name on incomplete data.
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return core::unexpected("cannot replace " + path.string());
  }
  return {};
}

}  // namespace

core::Expected<void, std::string> prepare_profile(const std::filesystem::path& profile,
                                                  const ProfileSettings& settings) {
  std::error_code error;
  const std::filesystem::path folder = profile / "Default";
  std::filesystem::create_directories(folder, error);
  if (error) return core::unexpected("cannot create " + folder.string() + ": " + error.message());
  const std::filesystem::path path = folder / "Preferences";
  json preferences = read_preferences(path);
  merge(preferences, profile_preferences(settings.download_folder, settings.service_origins));
  if (auto written = write_private(path, preferences.dump()); !written) return written;
  // The engine's lock is a symbolic link "host-pid", with a socket and a cookie beside it.
  for (const char* name : {"SingletonLock", "SingletonSocket", "SingletonCookie"}) {
    // A missing entry is no error, and a symbolic link is removed itself, not its target.
    std::filesystem::remove(profile / name, error);
    if (error) return core::unexpected("cannot remove " + (profile / name).string() + ": " + error.message());
  }
  return {};
}

}  // namespace palvony::platform::chromium
