// The engine's profile before the engine starts: the preferences merged into what the engine kept,
// and the locks of an engine that no longer runs gone.
#include "platform/chromium/engine_profile.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temporary_folder.hpp"

namespace palvony::platform::chromium {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads the raw bytes. A file that cannot be opened gives an empty string, which json::parse
// refuses by throwing, so a preferences file that was not written fails the test below.
std::string read_text(const fs::path& path) {
  std::ifstream input(path, std::ios::binary);
  std::ostringstream text;
  text << input.rdbuf();
  return text.str();
}

// The stream is a temporary, so it is flushed and closed at the end of the statement, before
// prepare_profile looks at the file. Missing parent folders are made first.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(EngineProfile, MergesItsPreferencesIntoWhatTheEngineKept) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file
    json kept;           // members of the file that must survive
  };
  // In the last case printing.enabled starts as true and is left out of kept, because the
  // preferences overwrite it with false; its neighbour printing.other must stay 3. The two
  // unreadable cases keep nothing, yet must still end in a complete file.
  const Case cases[] = {
      {"no file", nullptr, json::object()},
      {"not JSON", "\x01{garbage", json::object()},
      {"not an object", "[1, 2]", json::object()},
      {"the engine's own", R"({"partition":{"default_zoom_level":{"x":1.5}},"printing":{"enabled":true,"other":3},)"
                           R"("profile":{"exit_type":"Crashed","default_content_setting_values":{"cookies":1}}})",
       json{{"partition", {{"default_zoom_level", {{"x", 1.5}}}}},
            {"printing", {{"other", 3}}},
            {"profile", {{"exit_type", "Crashed"}, {"default_content_setting_values", {{"cookies", 1}}}}}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    testing::TemporaryFolder folder;
    const fs::path file = folder.path() / "Default" / "Preferences";
    // Without a text the Default folder is absent too, since write_text is what creates it here.
    // Each case has its own temporary folder, so no file carries over.
    if (test.before != nullptr) write_text(file, test.before);

    ASSERT_TRUE(prepare_profile(folder.path(), {.download_folder = "/home/someone/Downloads",
                                                .service_origins = {"https://palvony.app", "https://www.palvony.app"}}));

    const json written = json::parse(read_text(file));
    EXPECT_EQ(written["printing"]["enabled"], false);
    EXPECT_EQ(written["credentials_enable_service"], false);
    EXPECT_EQ(written["profile"]["password_manager_enabled"], false);
    EXPECT_EQ(written["autofill"]["profile_enabled"], false);
    EXPECT_EQ(written["autofill"]["credit_card_enabled"], false);
    EXPECT_EQ(written["download"]["prompt_for_download"], true);
    EXPECT_EQ(written["download"]["default_directory"], "/home/someone/Downloads");
    for (const char* chooser : {"usb_guard", "serial_guard", "hid_guard", "bluetooth_guard", "file_system_read_guard",
                                "file_system_write_guard"}) {
      EXPECT_EQ(written["profile"]["default_content_setting_values"][chooser], 2) << chooser;
    }
    // The camera: refused by default, asked on the service's origins.
    EXPECT_EQ(written["profile"]["default_content_setting_values"]["media_stream_camera"], 2);
    // The whole object is compared, so an extra origin would fail as well as a missing one. An
    // origin given without a port is expected with 443 spelled out.
    EXPECT_EQ(written["profile"]["content_settings"]["exceptions"]["media_stream_camera"],
              json::parse(R"({"https://palvony.app:443,*": {"setting": 3}, "https://www.palvony.app:443,*": {"setting": 3}})"));
    // Lays the kept members over a copy of the result. If they are all there with their old values
    // the patch changes nothing and the copy equals the result; had printing.other been dropped,
    // the copy would hold 3 where the result has no such member.
    const json merged = [&] {
      json copy = written;
      copy.merge_patch(test.kept);
      return copy;
    }();
    EXPECT_EQ(merged, written) << "a preference the engine kept was lost";
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions: read
    // and write for the owner, nothing for others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(file.string() + ".palvony-new"));
  }
}

TEST(EngineProfile, ClearsTheLockOfAnEngineOfAnotherHost) {
  testing::TemporaryFolder folder;
  // As the engine leaves them: a link naming its host and process, a socket and a cookie.
  fs::create_symlink("another-host-4242", folder.path() / "SingletonLock");
  // Nothing here creates the targets, so the links dangle.
  fs::create_symlink("/tmp/.org.chromium.Chromium.gone/SingletonSocket", folder.path() / "SingletonSocket");
  fs::create_symlink("/tmp/.org.chromium.Chromium.gone/SingletonCookie", folder.path() / "SingletonCookie");
  write_text(folder.path() / "Local State", "{}");

  ASSERT_TRUE(prepare_profile(folder.path(), {.download_folder = folder.path()}));

  for (const char* name : {"SingletonLock", "SingletonSocket", "SingletonCookie"}) {
    // Asks about the link itself. fs::exists follows links and answers false for a dangling one,
    // so it would pass even with the lock still in place.
    EXPECT_FALSE(fs::is_symlink(folder.path() / name)) << name;
  }
  // Clearing the locks must leave the folder's other files as they were.
  EXPECT_EQ(read_text(folder.path() / "Local State"), "{}");
}

TEST(EngineProfile, SaysWhenTheProfileCannotBeWritten) {
  testing::TemporaryFolder folder;
  // A regular file takes the place of the folder that Default/Preferences needs. Unlike removed
  // permissions, this also stops a process running as root.
  write_text(folder.path() / "Default", "a file where the folder should be");
  const auto prepared = prepare_profile(folder.path(), {.download_folder = folder.path()});
  // The error is read only after this check, because a successful result holds none.
  ASSERT_FALSE(prepared);
  EXPECT_NE(prepared.error().find("Default"), std::string::npos) << prepared.error();
}

}  // namespace
}  // namespace palvony::platform::chromium
