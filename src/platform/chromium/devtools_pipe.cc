#include "platform/chromium/devtools_pipe.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <glib-unix.h>
#include <glib.h>

namespace palvony::platform::chromium {

namespace {

constexpr std::string_view kEngineEnded = "the engine has ended";
// Descriptors the engine reads its commands from and writes its messages to.
constexpr int kEngineInput = 3;
constexpr int kEngineOutput = 4;

std::string system_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// Moves a descriptor above the ones the child's ends are copied to, so that no copy overwrites it.
int above_engine_descriptors(int fd) {
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  return moved;
}

}  // namespace

core::Expected<std::unique_ptr<DevToolsPipe>, std::string> DevToolsPipe::launch(const EngineLaunch& launch) {
  int to_engine[2];
  int from_engine[2];
  if (pipe2(to_engine, O_CLOEXEC) != 0) return core::unexpected(system_error("pipe"));
  if (pipe2(from_engine, O_CLOEXEC) != 0) {
    const auto error = system_error("pipe");
    close(to_engine[0]);
    close(to_engine[1]);
    return core::unexpected(error);
  }
  const int engine_reads = above_engine_descriptors(to_engine[0]);
  const int engine_writes = above_engine_descriptors(from_engine[1]);

  std::vector<std::string> arguments{launch.program.string()};
  arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
  arguments.emplace_back("--remote-debugging-pipe");
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // A pipe that tells the parent whether exec failed: it closes on a successful exec.
  int exec_status[2];
  if (pipe2(exec_status, O_CLOEXEC) != 0) {
    const auto error = system_error("pipe");
    for (int fd : {engine_reads, engine_writes, to_engine[1], from_engine[0]}) close(fd);
    return core::unexpected(error);
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec. The engine ends with the thread that
    // started it, which is the main thread, living as long as the program.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (dup2(engine_reads, kEngineInput) < 0 || dup2(engine_writes, kEngineOutput) < 0) _exit(127);
    execv(argv[0], argv.data());
    const int error = errno;
    (void)!write(exec_status[1], &error, sizeof error);
    _exit(127);
  }
  const int fork_error = errno;
  close(exec_status[1]);
  close(engine_reads);
  close(engine_writes);
  if (pid < 0) {
    close(exec_status[0]);
    close(to_engine[1]);
    close(from_engine[0]);
    errno = fork_error;
    return core::unexpected(system_error("fork"));
  }
  int exec_error = 0;
  ssize_t got;
  do {
    got = read(exec_status[0], &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  close(exec_status[0]);
  if (got == static_cast<ssize_t>(sizeof exec_error)) {
    close(to_engine[1]);
    close(from_engine[0]);
    waitpid(pid, nullptr, 0);
    return core::unexpected(launch.program.string() + ": " + std::strerror(exec_error));
  }
  return std::unique_ptr<DevToolsPipe>(new DevToolsPipe(pid, to_engine[1], from_engine[0]));
}

DevToolsPipe::DevToolsPipe(pid_t pid, int to_engine, int from_engine)
    : m_pid(pid), m_to_engine(to_engine), m_from_engine(from_engine) {
  g_unix_set_fd_nonblocking(m_to_engine, TRUE, nullptr);
  g_unix_set_fd_nonblocking(m_from_engine, TRUE, nullptr);
  m_read_source = g_unix_fd_add(m_from_engine, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                reinterpret_cast<GUnixFDSourceFunc>(&DevToolsPipe::on_readable), this);
  m_child_source = g_child_watch_add(m_pid, reinterpret_cast<GChildWatchFunc>(&DevToolsPipe::on_child_exit), this);
}

DevToolsPipe::~DevToolsPipe() {
  for (unsigned source : {m_read_source, m_write_source, m_child_source, m_idle_source}) {
    if (source != 0) g_source_remove(source);
  }
  if (m_to_engine >= 0) close(m_to_engine);
  if (m_from_engine >= 0) close(m_from_engine);
  if (m_pid > 0) {
    // Without its pipe the engine ends by itself; give it a moment before insisting.
    kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (waitpid(m_pid, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

void DevToolsPipe::call(std::string_view method, nlohmann::json params, ResultHandler on_result,
                        std::string_view session_id) {
  const std::uint64_t id = m_next_id++;
  m_pending.emplace(id, std::move(on_result));
  if (m_to_engine < 0) {
    // Answer later, from the main loop, as every other answer comes.
    if (m_idle_source == 0) {
      m_idle_source = g_idle_add(
          [](gpointer data) -> gboolean {
            auto* pipe = static_cast<DevToolsPipe*>(data);
            pipe->m_idle_source = 0;
            pipe->disconnect(std::string(kEngineEnded));
            return G_SOURCE_REMOVE;
          },
          this);
    }
    return;
  }
  nlohmann::json message{{"id", id}, {"method", method}, {"params", params.is_null() ? nlohmann::json::object() : std::move(params)}};
  if (!session_id.empty()) message["sessionId"] = session_id;
  const std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (m_trace) m_trace("> " + text);
  m_outgoing += frame_message(text);
  write_pending();
}

int DevToolsPipe::on_readable(int, unsigned, void* self) {
  auto* pipe = static_cast<DevToolsPipe*>(self);
  pipe->read_available();
  return G_SOURCE_CONTINUE;
}

int DevToolsPipe::on_writable(int, unsigned, void* self) {
  auto* pipe = static_cast<DevToolsPipe*>(self);
  pipe->m_write_source = 0;
  pipe->write_pending();
  return G_SOURCE_REMOVE;
}

void DevToolsPipe::on_child_exit(int, int status, void* self) {
  auto* pipe = static_cast<DevToolsPipe*>(self);
  pipe->m_child_source = 0;
  pipe->m_pid = 0;
  auto on_exit = pipe->m_on_exit;
  if (on_exit) on_exit(status);
}

void DevToolsPipe::write_pending() {
  while (!m_outgoing.empty() && m_to_engine >= 0) {
    const ssize_t written = write(m_to_engine, m_outgoing.data(), m_outgoing.size());
    if (written > 0) {
      m_outgoing.erase(0, static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (m_write_source == 0) {
        m_write_source = g_unix_fd_add(m_to_engine, static_cast<GIOCondition>(G_IO_OUT | G_IO_ERR | G_IO_HUP),
                                       reinterpret_cast<GUnixFDSourceFunc>(&DevToolsPipe::on_writable), this);
      }
      return;
    }
    // EPIPE: the engine no longer reads; its end of the pipe is reported by the read side.
    m_outgoing.clear();
    return;
  }
}

void DevToolsPipe::read_available() {
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(m_from_engine, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got <= 0) {
      disconnect(std::string(kEngineEnded));
      return;
    }
    auto messages = m_framer.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    if (!messages) {
      disconnect(messages.error());
      return;
    }
    // A handler may end this pipe, or destroy it; stop as soon as it does.
    const std::weak_ptr<int> alive = m_alive;
    for (const auto& message : *messages) {
      dispatch(message);
      if (alive.expired() || m_from_engine < 0) return;
    }
  }
}

void DevToolsPipe::dispatch(const std::string& text) {
  if (m_trace) m_trace("< " + text);
  const auto message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  const auto id = message.find("id");
  if (id != message.end() && id->is_number_unsigned()) {
    const auto pending = m_pending.find(id->get<std::uint64_t>());
    if (pending == m_pending.end()) return;
    auto on_result = std::move(pending->second);
    m_pending.erase(pending);
    if (const auto error = message.find("error"); error != message.end()) {
      std::string text = error->is_object() ? error->value("message", "") : "";
      on_result(core::unexpected(text.empty() ? std::string("the engine refused the command") : text));
      return;
    }
    const auto result = message.find("result");
    on_result(result != message.end() ? *result : nlohmann::json::object());
    return;
  }
  const auto method = message.find("method");
  if (method == message.end() || !method->is_string() || !m_on_event) return;
  DevToolsEvent event;
  event.method = method->get<std::string>();
  if (const auto params = message.find("params"); params != message.end()) event.params = *params;
  if (const auto session = message.find("sessionId"); session != message.end() && session->is_string()) {
    event.session_id = session->get<std::string>();
  }
  m_on_event(event);
}

void DevToolsPipe::disconnect(const std::string& reason) {
  if (m_read_source != 0) {
    g_source_remove(m_read_source);
    m_read_source = 0;
  }
  if (m_write_source != 0) {
    g_source_remove(m_write_source);
    m_write_source = 0;
  }
  if (m_from_engine >= 0) {
    close(m_from_engine);
    m_from_engine = -1;
  }
  if (m_to_engine >= 0) {
    close(m_to_engine);
    m_to_engine = -1;
  }
  m_outgoing.clear();
  auto pending = std::move(m_pending);
  m_pending.clear();
  for (auto& [id, on_result] : pending) on_result(core::unexpected(reason));
  // `this` may be gone now.
}

}  // namespace palvony::platform::chromium
