// A program started by a test beside itself, ended by its own process ID (SIGTERM, then SIGKILL),
// at the latest when the object goes. Its standard output and error go to one memory-backed file,
// so a program that writes much never blocks on a reader and nothing it prints reaches the disk;
// the test reads it line by line as it comes, or whole.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace palvony::testing {

class ChildProcess {
 public:
  // Starts `argv[0]` (looked up on PATH); throws std::runtime_error when it cannot be started.
  explicit ChildProcess(const std::vector<std::string>& argv) {
    if (argv.empty()) throw std::runtime_error("no program to start");
    m_output = ::memfd_create("palvony-child-output", MFD_CLOEXEC);
    if (m_output < 0) throw std::runtime_error("memfd_create failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, m_output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, m_output, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The test's own sockets stay out of the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    std::vector<char*> arguments;
    for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    const int error = ::posix_spawnp(&m_pid, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
      ::close(m_output);
      throw std::runtime_error("cannot start " + argv.front());
    }
  }

  // As the constructor; nullopt when the program cannot be started.
  static std::optional<ChildProcess> start(const std::vector<std::string>& argv) {
    try {
      return std::optional<ChildProcess>(std::in_place, argv);
    } catch (const std::runtime_error&) {
      return std::nullopt;
    }
  }

  ChildProcess(ChildProcess&& other) noexcept
      : m_pid(std::exchange(other.m_pid, -1)), m_output(std::exchange(other.m_output, -1)),
        m_read(other.m_read), m_buffer(std::move(other.m_buffer)), m_status(other.m_status) {}
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  ~ChildProcess() {
    end();
    if (m_output >= 0) ::close(m_output);
  }

  pid_t pid() const { return m_pid; }
  bool running() const { return m_pid > 0 && !m_status; }

  void signal(int number) const {
    if (running()) ::kill(m_pid, number);
  }

  // The exit status once the program has ended within `timeout` (128 + the signal when killed).
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reap()) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_status;
  }

  // SIGTERM, then SIGKILL if it does not go within a second.
  void end() {
    if (!running()) return;
    ::kill(m_pid, SIGTERM);
    if (wait(std::chrono::seconds(1))) return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_status = 128 + SIGKILL;
  }

  // The next line of output, without its newline, or nullopt after `timeout` or at the end.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
        std::string line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 1);
        return line;
      }
      if (!fill(deadline)) return std::nullopt;
    }
  }

  // Everything not read yet that the program writes until it ends or `timeout` passes.
  std::string read_all(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (fill(deadline)) {
    }
    return std::exchange(m_buffer, std::string());
  }

  // Everything written so far, from the start, whatever was read before.
  std::string output() const {
    std::string text;
    char chunk[4096];
    for (off_t offset = 0;;) {
      const ssize_t got = ::pread(m_output, chunk, sizeof chunk, offset);
      if (got <= 0) return text;
      text.append(chunk, static_cast<std::size_t>(got));
      offset += got;
    }
  }

 private:
  // Collects the exit status if the program has ended; true once it has.
  bool reap() {
    if (m_status) return true;
    if (m_pid <= 0) return false;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  // Appends what was written since the last read, waiting for more until the deadline; false at
  // the deadline, or once the program has ended and all it wrote has been read.
  bool fill(std::chrono::steady_clock::time_point deadline) {
    if (m_output < 0) return false;
    for (;;) {
      // Whether it had ended is asked before reading, so nothing written just before the end is lost.
      const bool ended = reap();
      char chunk[4096];
      // pread keeps the shared file offset, where the program writes, untouched.
      const ssize_t got = ::pread(m_output, chunk, sizeof chunk, m_read);
      if (got > 0) {
        m_buffer.append(chunk, static_cast<std::size_t>(got));
        m_read += got;
        return true;
      }
      if (ended || std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  pid_t m_pid = -1;
  int m_output = -1;
  off_t m_read = 0;
  std::string m_buffer;
  std::optional<int> m_status;
};

}  // namespace palvony::testing
