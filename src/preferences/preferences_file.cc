#include "preferences/preferences_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "preferences/preferences_json.hpp"

namespace palvony::preferences {

namespace {

// The whole of a regular file of at most kMaximumPreferencesFileBytes; none for anything else.
// The open never waits (a FIFO without a writer) and never takes a terminal; a device such as
// /dev/zero behind a symlink, a FIFO, a folder or a sparse giant is refused by fstat before any
// read, and the read stops one byte past the cap whatever the size said, as the file may grow.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size > static_cast<off_t>(kMaximumPreferencesFileBytes)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes(kMaximumPreferencesFileBytes + 1, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const auto count = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  ::close(fd);
  // The file grew past the cap after fstat.
  if (filled > kMaximumPreferencesFileBytes) return std::nullopt;
  bytes.resize(filled);
  return bytes;
}

std::string system_reason(std::string_view step, int error) {
  return std::string(step) + ": " + std::strerror(error);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    if (count == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

// A name no other save uses, so overlapping saves never write into one file; each renames its
// own complete file and the last rename wins.
std::filesystem::path temporary_path(const std::filesystem::path& directory) {
  static std::atomic<unsigned long> counter{0};
  return directory / (std::string(kPreferencesFileName) + ".tmp-" + std::to_string(::getpid()) + "-" +
                      std::to_string(counter.fetch_add(1)));
}

}  // namespace

Preferences load_preferences(const std::optional<std::filesystem::path>& directory) {
  if (!directory) return {};
  auto text = read_file(*directory / kPreferencesFileName);
  if (!text) return {};
  auto record = decode_preferences(*text);
  if (!record || !has_valid_accelerator_lengths(*record)) return {};
  return std::move(record).value();
}

core::Expected<void, std::string> save_preferences(const std::filesystem::path& directory, std::string_view encoded,
                                                   const SaveFault& fault) {
  // Runs one step and answers whether it failed, with errno set; an injected fault stands for the
  // system refusing the step.
  auto failed = [&fault](SaveStep step, auto&& run) {
    if (fault && fault(step)) {
      errno = EIO;
      return true;
    }
    errno = 0;
    if (run()) return false;
    if (errno == 0) errno = EIO;
    return true;
  };

  std::error_code created;
  if (failed(SaveStep::CreateDirectory, [&] {
        std::filesystem::create_directories(directory, created);
        return !created;
      })) {
    return core::unexpected("create " + directory.string() + ": " +
                            (created ? created.message() : std::string(std::strerror(errno))));
  }

  const auto temporary = temporary_path(directory);
  int fd = -1;
  // 0666 before the umask: the default permissions of a newly created file.
  if (failed(SaveStep::OpenTemporary, [&] {
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return fd >= 0;
      })) {
    return core::unexpected(system_reason("open " + temporary.string(), errno));
  }

  auto abandon = [&](std::string_view step) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return core::unexpected(system_reason(step, error));
  };
  if (failed(SaveStep::Write, [&] { return write_all(fd, encoded); })) return abandon("write");
  if (failed(SaveStep::Flush, [&] { return ::fsync(fd) == 0; })) return abandon("fsync");
  if (failed(SaveStep::Close, [&] {
        const int closed = ::close(fd);
        fd = -1;
        return closed == 0;
      })) {
    return abandon("close");
  }
  const auto target = directory / kPreferencesFileName;
  if (failed(SaveStep::Rename, [&] { return ::rename(temporary.c_str(), target.c_str()) == 0; })) {
    return abandon("rename");
  }

  // The new file is in place; flushing the directory makes the rename itself durable. Its failure
  // is not the save's: the file already holds the new record.
  (void)failed(SaveStep::FlushDirectory, [&] {
    const int directory_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_fd < 0) return false;
    const bool flushed = ::fsync(directory_fd) == 0;
    ::close(directory_fd);
    return flushed;
  });
  return {};
}

}  // namespace palvony::preferences
