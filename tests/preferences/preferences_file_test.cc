/*
 * Checks loading and saving of the preferences file on a real file system, with a new temporary
 * folder for each test or table row. Loading reports no errors: it answers the stored record or
 * the defaults, and it must not block, read beyond the size cap or change what it finds. To show
 * this, the tests take the state of the path and the process's read counter before and after a
 * load. Saving goes through a temporary file and a rename, and a test can make a chosen step fail.
 * A failure up to and including the rename has to leave the old file and nothing beside it.
 */
#include "preferences/preferences_file.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "preferences/preferences_json.hpp"
#include "support/temporary_folder.hpp"

namespace palvony::preferences {

// Failures show the record as the program writes it.
void PrintTo(const Preferences& record, std::ostream* out) {
  *out << preferences_to_json(record).dump();
}

namespace {

using testing::entries;
using testing::read_file;
using testing::write_file;

constexpr std::string_view kDefaultFile =
    R"({"presence":false,"vrDetection":false,"autoVrAudio":false,"shortcuts":false,)"
    R"("ptt":"Control+Shift+Space","mute":"Control+Shift+KeyM","deafen":"Control+Shift+KeyD"})";
// Holds two keys only; loading fills in the other five from the defaults. It is shorter than what
// the program writes, so a test can tell the old contents from the new.
constexpr std::string_view kOldFile = R"({"shortcuts":true,"ptt":"F13"})";

TEST(LoadPreferences, DefaultsWithoutDirectoryOrFile) {
  testing::TemporaryFolder folder;
  EXPECT_EQ(load_preferences(std::nullopt), Preferences{});
  EXPECT_EQ(load_preferences(folder.path()), Preferences{});
  EXPECT_EQ(load_preferences(folder.path() / "missing" / "deeper"), Preferences{});
  // Loading must not create the folder or the file that it looked for.
  EXPECT_TRUE(entries(folder.path()).empty());
}

TEST(LoadPreferences, ReadsTheStoredRecord) {
  testing::TemporaryFolder folder;
  write_file(folder.path() / "preferences.json", "\n" + std::string(kOldFile) + "\n");
  EXPECT_EQ(load_preferences(folder.path()), (Preferences{.shortcuts = true, .ptt = "F13"}));
}

TEST(LoadPreferences, ABadFileGivesDefaultsAndStaysAsItIs) {
  // One fault makes the whole file count for nothing: "shortcuts":true is not kept from a record
  // with an unknown key. nlohmann::json by itself takes the last of two equal keys, so refusing
  // duplicates needs a check of its own. The zero byte is appended separately because the string
  // would end at it if it were built from a literal.
  const std::string bad_files[] = {
      R"({"shortcuts":true,"theme":"dark"})",
      R"({"shortcuts":true,})",
      R"({"shortcuts":"true"})",
      R"({"shortcuts":true,"shortcuts":true})",
      std::string(R"({"shortcuts":true})") + '\0',
      R"({"shortcuts":tr)",
      "",
  };
  for (const auto& bytes : bad_files) {
    SCOPED_TRACE(bytes);
    testing::TemporaryFolder folder;
    write_file(folder.path() / "preferences.json", bytes);
    EXPECT_EQ(load_preferences(folder.path()), Preferences{});
    // The bad bytes stay, so a user can still repair a file that was edited by hand.
    EXPECT_EQ(read_file(folder.path() / "preferences.json"), bytes);
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"preferences.json"});
  }
}

TEST(LoadPreferences, AnUnreadableFileGivesDefaults) {
  testing::TemporaryFolder folder;
  // On Linux a folder can be opened for reading, and only the read fails, so checking that the
  // open worked is not enough.
  std::filesystem::create_directory(folder.path() / "preferences.json");
  EXPECT_EQ(load_preferences(folder.path()), Preferences{});
}

// Bytes this process has read through read() and its kin so far.
std::uint64_t bytes_read_so_far() {
  // Linux lists one "name: number" pair on each line here. The rchar figure counts what the read
  // calls returned, also when it came from the cache, so it shows how much a load asked for and
  // got.
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

// What a path is on disk, to tell that a load left it as it was.
struct PathState {
  mode_t mode = 0;
  // Catches a file that was replaced by an equal copy, which mode and size alone would not show.
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::optional<std::string> target;  // of a symlink
  std::vector<std::string> entries;    // of a directory

  bool operator==(const PathState&) const = default;
};

PathState state_of(const std::filesystem::path& path) {
  struct stat status {};
  // lstat describes a symlink itself and does not follow it, so for the link to /dev/zero it is
  // the link that is compared.
  if (::lstat(path.c_str(), &status) != 0) {
    ADD_FAILURE() << "lstat " << path << ": " << std::strerror(errno);
    return {};
  }
  // Seconds and nanoseconds become one number, so two changes within the same second still differ.
  PathState state{status.st_mode, status.st_ino, status.st_size,
                  status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec, std::nullopt, {}};
  if (S_ISLNK(status.st_mode)) state.target = std::filesystem::read_symlink(path).string();
  if (S_ISDIR(status.st_mode)) state.entries = entries(path);
  return state;
}

// A record of the program's own form, padded with white space to exactly `size` bytes.
std::string padded_record(std::size_t size) {
  std::string bytes(kOldFile);
  // JSON allows white space after the value, so the padded text is still a valid record and only
  // its size can make the loader refuse it. The size has to be at least that of kOldFile, or the
  // record would be cut.
  bytes.resize(size, ' ');
  return bytes;
}

// The argument is the length of the accelerator, not of the file. A row of "A" names no key, yet
// 64 of them are loaded as they stand: loading checks the length and does not parse the shortcut.
std::string record_with_ptt(std::size_t bytes) {
  return R"({"shortcuts":true,"ptt":")" + std::string(bytes, 'A') + R"("})";
}

// Something the load must answer without blocking and without reading more than the cap.
struct FileKind {
  const char* name;
  // Puts the file in place in `folder`; answers a file descriptor to close after the case, or -1.
  std::function<int(const std::filesystem::path& folder)> make;
  Preferences expected;
};

const Preferences kOldRecord{.shortcuts = true, .ptt = "F13"};

// Answers -1, "nothing to close", so that a table row can return the call directly.
int write_bytes(const std::filesystem::path& folder, const std::string& bytes) {
  write_file(folder / "preferences.json", bytes);
  return -1;
}

// The rows come in pairs around the limits: 65,536 bytes load and 65,537 do not; a 64-byte
// accelerator loads and a 65-byte one does not. The special files each defeat a simple reader in
// their own way: /dev/zero has no end, and opening a FIFO for reading waits for a writer unless
// the open is non-blocking. A symlink is followed, but what it leads to has to be a regular file.
const FileKind kFileKinds[] = {
    {"a regular file", [](const auto& folder) { return write_bytes(folder, std::string(kOldFile)); }, kOldRecord},
    {"a symlink to a regular file",
     [](const auto& folder) {
       write_file(folder / "elsewhere.json", std::string(kOldFile));
       std::filesystem::create_symlink(folder / "elsewhere.json", folder / "preferences.json");
       return -1;
     },
     kOldRecord},
    {"exactly 64 KiB", [](const auto& folder) { return write_bytes(folder, padded_record(64 * 1024)); },
     kOldRecord},
    {"64 KiB and one byte", [](const auto& folder) { return write_bytes(folder, padded_record(64 * 1024 + 1)); },
     Preferences{}},
    {"a 300 KB push-to-talk accelerator",
     [](const auto& folder) { return write_bytes(folder, record_with_ptt(300'000)); }, Preferences{}},
    {"a 64-byte accelerator", [](const auto& folder) { return write_bytes(folder, record_with_ptt(64)); },
     Preferences{.shortcuts = true, .ptt = std::string(64, 'A')}},
    {"a 65-byte accelerator", [](const auto& folder) { return write_bytes(folder, record_with_ptt(65)); },
     Preferences{}},
    {"a 65-byte deafen accelerator",
     [](const auto& folder) { return write_bytes(folder, R"({"deafen":")" + std::string(65, 'D') + R"("})"); },
     Preferences{}},
    {"an empty mute accelerator", [](const auto& folder) { return write_bytes(folder, R"({"mute":""})"); },
     Preferences{}},
    {"a symlink to /dev/zero",
     [](const auto& folder) {
       std::filesystem::create_symlink("/dev/zero", folder / "preferences.json");
       return -1;
     },
     Preferences{}},
    {"a FIFO without a writer",
     [](const auto& folder) {
       if (::mkfifo((folder / "preferences.json").c_str(), 0600) != 0) ADD_FAILURE() << std::strerror(errno);
       return -1;
     },
     Preferences{}},
    {"a directory",
     [](const auto& folder) {
       std::filesystem::create_directory(folder / "preferences.json");
       return -1;
     },
     Preferences{}},
    {"a listening socket",
     [](const auto& folder) {
       const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
       sockaddr_un address{};
       address.sun_family = AF_UNIX;
       const auto path = (folder / "preferences.json").string();
       // Copies at most one byte less than sun_path holds. The braces above set the address to
       // zero, so the path always ends in a zero byte.
       std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof address.sun_path - 1));
       if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
         ADD_FAILURE() << "socket: " << std::strerror(errno);
       }
       return fd;
     },
     Preferences{}},
    {"a sparse 1 GiB file that starts with a record",
     [](const auto& folder) {
       write_file(folder / "preferences.json", std::string(kOldFile));
       // Extends the file to 1,073,741,824 bytes without using the disk space; the added part
       // reads as zeros. The valid record at the start must not be taken for the whole file.
       if (::truncate((folder / "preferences.json").c_str(), 1LL << 30) != 0) ADD_FAILURE() << std::strerror(errno);
       return -1;
     },
     Preferences{}},
};

TEST(LoadPreferences, TakesOnlyARegularFileWithinTheCapAndLeavesWhateverIsThere) {
  for (const auto& kind : kFileKinds) {
    SCOPED_TRACE(kind.name);
    testing::TemporaryFolder folder;
    const int held = kind.make(folder.path());
    const auto before = state_of(folder.path() / "preferences.json");
    // The test's own reader follows symlinks and reads to the end: only small regular files.
    const bool comparable = S_ISREG(before.mode) && before.size <= static_cast<off_t>(1 << 20);
    const auto contents = comparable ? read_file(folder.path() / "preferences.json") : std::nullopt;
    const auto names = entries(folder.path());

    // Taken after the test has read the contents itself, so that reading does not count against
    // the loader.
    const auto read_before = bytes_read_so_far();
    EXPECT_EQ(load_preferences(folder.path()), kind.expected);
    // Never more than the cap and one byte, whatever the file claims or holds (reading
    // /proc/self/io itself is the rest of the allowance).
    EXPECT_LE(bytes_read_so_far() - read_before, kMaximumPreferencesFileBytes + 1 + 4096);

    EXPECT_EQ(state_of(folder.path() / "preferences.json"), before);
    EXPECT_EQ(entries(folder.path()), names);
    if (comparable) {
      EXPECT_EQ(read_file(folder.path() / "preferences.json"), contents);
    }
    // Closed only now, so that the socket was still listening during the load.
    if (held >= 0) ::close(held);
  }
}

TEST(SavePreferences, ReplacesASymlinkByARegularFileAndLeavesItsTarget) {
  testing::TemporaryFolder folder;
  write_file(folder.path() / "elsewhere.json", std::string(kOldFile));
  std::filesystem::create_symlink(folder.path() / "elsewhere.json", folder.path() / "preferences.json");
  ASSERT_TRUE(save_preferences(folder.path(), kDefaultFile));
  // symlink_status looks at the path itself. Asking is_regular_file about the path directly would
  // follow a link and be true even if the link were still there.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(folder.path() / "preferences.json")));
  EXPECT_EQ(read_file(folder.path() / "preferences.json"), std::string(kDefaultFile));
  EXPECT_EQ(read_file(folder.path() / "elsewhere.json"), std::string(kOldFile));
}

TEST(SavePreferences, CreatesTheFolderAndWritesExactlyTheBytes) {
  testing::TemporaryFolder folder;
  const auto directory = folder.path() / "config" / "app.palvony.desktop";
  // Neither "config" nor the folder inside it exists, so the save has to create both levels.
  ASSERT_TRUE(save_preferences(directory, kDefaultFile));
  EXPECT_EQ(read_file(directory / "preferences.json"), std::string(kDefaultFile));
  EXPECT_EQ(entries(directory), std::vector<std::string>{"preferences.json"});
  EXPECT_EQ(load_preferences(directory), Preferences{});
}

TEST(SavePreferences, ReplacesTheOldFileWithDefaultPermissions) {
  testing::TemporaryFolder folder;
  // The old file has 230 bytes and the new one 162, so writing over the old one without cutting it
  // would leave a tail of spaces.
  write_file(folder.path() / "preferences.json", std::string(kOldFile) + std::string(200, ' '));
  // Fixes the mask so that the result does not depend on who runs the test: 0666 without 022 is
  // 0644. It is put back before the first ASSERT, which could otherwise leave the test with the
  // changed mask still set for the process.
  const auto old_mask = ::umask(022);
  const auto saved = save_preferences(folder.path(), kDefaultFile);
  ::umask(old_mask);
  ASSERT_TRUE(saved);
  EXPECT_EQ(read_file(folder.path() / "preferences.json"), std::string(kDefaultFile));
  struct stat status {};
  ASSERT_EQ(::stat((folder.path() / "preferences.json").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
  EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"preferences.json"});
}

TEST(SavePreferences, AFailedStepLeavesTheOldFileAndNoTemporaryFile) {
  // FlushDirectory is left out because it comes after the rename, when the new file is already in
  // place; the next test covers it.
  constexpr SaveStep failing_steps[] = {SaveStep::CreateDirectory, SaveStep::OpenTemporary, SaveStep::Write,
                                        SaveStep::Flush, SaveStep::Close, SaveStep::Rename};
  for (const auto step : failing_steps) {
    SCOPED_TRACE(static_cast<int>(step));
    testing::TemporaryFolder folder;
    write_file(folder.path() / "preferences.json", std::string(kOldFile));
    // The function is asked at each step, and answering true makes that step fail.
    auto saved = save_preferences(folder.path(), kDefaultFile, [step](SaveStep at) { return at == step; });
    EXPECT_FALSE(saved);
    EXPECT_EQ(read_file(folder.path() / "preferences.json"), std::string(kOldFile));
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"preferences.json"});
  }
}

TEST(SavePreferences, AFailedFlushOfTheFolderStillSaves) {
  testing::TemporaryFolder folder;
  write_file(folder.path() / "preferences.json", std::string(kOldFile));
  // Once the rename is done the new file is what a reader finds, so reporting a failure would make
  // the caller go back to a record that is no longer on disk.
  ASSERT_TRUE(save_preferences(folder.path(), kDefaultFile, [](SaveStep at) { return at == SaveStep::FlushDirectory; }));
  EXPECT_EQ(read_file(folder.path() / "preferences.json"), std::string(kDefaultFile));
}

TEST(SavePreferences, RealFailuresLeaveWhatWasThere) {
  testing::TemporaryFolder folder;
  // The configuration folder's place is taken by a file.
  write_file(folder.path() / "blocked", "not a folder");
  EXPECT_FALSE(save_preferences(folder.path() / "blocked" / "app", kDefaultFile));
  EXPECT_EQ(read_file(folder.path() / "blocked"), "not a folder");
  // preferences.json is a non-empty folder, so the rename over it fails.
  const auto directory = folder.path() / "config";
  std::filesystem::create_directories(directory / "preferences.json");
  write_file(directory / "preferences.json" / "keep", "kept");
  // A file cannot be renamed over a folder, so this save gets as far as its last step before the
  // file is in place. The temporary file exists by then and has to be removed, which the list of
  // entries below confirms.
  EXPECT_FALSE(save_preferences(directory, kDefaultFile));
  EXPECT_EQ(read_file(directory / "preferences.json" / "keep"), "kept");
  EXPECT_EQ(entries(directory), std::vector<std::string>{"preferences.json"});
}

}  // namespace
}  // namespace palvony::preferences
