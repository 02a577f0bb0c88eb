#include "platform/chromium/devtools_pipe.hpp"

#include <algorithm>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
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
// What the reader may have parsed and queued for the main loop before it stops reading; the
// engine then waits to write, so that a flood costs bounded memory here.
constexpr std::size_t kQueuedBytes = 16 * 1024 * 1024;
constexpr std::size_t kReadSize = 256 * 1024;
// Messages from this size on are parsed by worker threads, a few at a time, and the reader goes on
// reading: one thread alone could not keep up with a page that sends large calls.
constexpr std::size_t kParsedByWorkers = 64 * 1024;
constexpr int kParsers = 4;
// The main loop dispatches queued messages for this long at a time, then lets its other sources
// (answers from other threads, timers, drawing) have their turn.
constexpr gint64 kDispatchMicroseconds = 8000;
// The engine's end is reported once the reader has handed over what it wrote before it ended,
// or after this long, should some descendant of it keep the pipe open.
constexpr guint kExitWaitMilliseconds = 1000;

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
  std::vector<std::string> environment = launch.environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const auto name = variable.substr(0, variable.find('=') + 1);
    const bool replaced = std::any_of(launch.environment.begin(), launch.environment.end(),
                                      [&](const std::string& given) { return given.starts_with(name); });
    if (!replaced) environment.emplace_back(variable);
  }
  std::vector<char*> envp;
  for (auto& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);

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
    execve(argv[0], argv.data(), envp.data());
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
  const int wake_reader = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const int incoming_ready = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_reader < 0 || incoming_ready < 0) {
    const auto error = system_error("eventfd");
    for (int fd : {wake_reader, incoming_ready, to_engine[1], from_engine[0]}) {
      if (fd >= 0) close(fd);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return core::unexpected(error);
  }
  return std::unique_ptr<DevToolsPipe>(
      new DevToolsPipe(pid, to_engine[1], from_engine[0], wake_reader, incoming_ready));
}

DevToolsPipe::DevToolsPipe(pid_t pid, int to_engine, int from_engine, int wake_reader, int incoming_ready)
    : m_pid(pid),
      m_to_engine(to_engine),
      m_from_engine(from_engine),
      m_wake_reader(wake_reader),
      m_incoming_ready(incoming_ready) {
  g_unix_set_fd_nonblocking(m_to_engine, TRUE, nullptr);
  g_unix_set_fd_nonblocking(m_from_engine, TRUE, nullptr);
  m_incoming_source = g_unix_fd_add(m_incoming_ready, G_IO_IN,
                                    reinterpret_cast<GUnixFDSourceFunc>(&DevToolsPipe::on_incoming), this);
  m_child_source = g_child_watch_add(m_pid, reinterpret_cast<GChildWatchFunc>(&DevToolsPipe::on_child_exit), this);
  m_parsers = g_thread_pool_new_full(
      &DevToolsPipe::parse_in_pool, this,
      [](gpointer incoming) { delete static_cast<std::shared_ptr<Incoming>*>(incoming); }, kParsers, FALSE, nullptr);
  m_reader = std::thread([this] { read_in_thread(); });
}

DevToolsPipe::~DevToolsPipe() {
  for (unsigned source : {m_incoming_source, m_write_source, m_child_source, m_idle_source, m_exit_source}) {
    if (source != 0) g_source_remove(source);
  }
  stop_reader();
  for (int fd : {m_to_engine, m_from_engine, m_wake_reader, m_incoming_ready}) {
    if (fd >= 0) close(fd);
  }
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

void DevToolsPipe::set_trace(std::function<void(const std::string&)> trace) {
  {
    std::lock_guard lock(m_mutex);
    m_tracing = static_cast<bool>(trace);
  }
  m_trace = std::move(trace);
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

int DevToolsPipe::on_incoming(int, unsigned, void* self) {
  static_cast<DevToolsPipe*>(self)->take_incoming();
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
  pipe->m_exit_status = status;
  if (pipe->m_read_to_end) {
    pipe->report_exit();
  } else {
    pipe->m_exit_source = g_timeout_add(kExitWaitMilliseconds, &DevToolsPipe::on_exit_unread, pipe);
  }
}

int DevToolsPipe::on_exit_unread(void* self) {
  auto* pipe = static_cast<DevToolsPipe*>(self);
  pipe->m_exit_source = 0;
  pipe->report_exit();
  return G_SOURCE_REMOVE;
}

void DevToolsPipe::report_exit() {
  if (m_exit_source != 0) {
    g_source_remove(m_exit_source);
    m_exit_source = 0;
  }
  if (!m_exit_status) return;
  const int status = *m_exit_status;
  m_exit_status.reset();
  auto on_exit = m_on_exit;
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

void DevToolsPipe::read_in_thread() {
  DevToolsFramer framer;
  std::vector<char> buffer(kReadSize);
  try {
    for (;;) {
      bool tracing = false;
      {
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [&] { return m_stopping || m_incoming_bytes < kQueuedBytes; });
        if (m_stopping) return;
        tracing = m_tracing;
      }
      pollfd watched[2] = {{m_from_engine, POLLIN, 0}, {m_wake_reader, POLLIN, 0}};
      if (poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        queue_incoming({}, system_error("poll"));
        return;
      }
      if (watched[1].revents != 0) return;
      const ssize_t got = read(m_from_engine, buffer.data(), buffer.size());
      if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (got <= 0) {
        queue_incoming({}, std::string(kEngineEnded));
        return;
      }
      auto messages = framer.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
      if (!messages) {
        queue_incoming({}, messages.error());
        return;
      }
      std::vector<std::shared_ptr<Incoming>> read;
      read.reserve(messages->size());
      for (auto& text : *messages) {
        auto incoming = std::make_shared<Incoming>();
        incoming->bytes = text.size();
        if (text.size() < kParsedByWorkers) {
          incoming->message = nlohmann::json::parse(text, nullptr, false);
          incoming->parsed = true;
          if (tracing) incoming->text = std::move(text);
        } else {
          incoming->text = std::move(text);
        }
        read.push_back(std::move(incoming));
      }
      if (!queue_incoming(std::move(read), std::nullopt)) return;
    }
  } catch (const std::exception& error) {
    // Out of memory, most likely: the pipe ends as if the engine had.
    queue_incoming({}, std::string("the engine's messages could not be read: ") + error.what());
  }
}

bool DevToolsPipe::queue_incoming(std::vector<std::shared_ptr<Incoming>> messages, std::optional<std::string> end) {
  std::lock_guard lock(m_mutex);
  if (m_stopping) return false;
  for (auto& incoming : messages) {
    m_incoming_bytes += incoming->bytes;
    if (!incoming->parsed) {
      g_thread_pool_push(static_cast<GThreadPool*>(m_parsers), new std::shared_ptr<Incoming>(incoming), nullptr);
    }
    m_incoming.push_back(std::move(incoming));
  }
  if (end) m_end = std::move(end);
  // One count for the main loop until it has taken what it can: a wake-up per read, not per message.
  if (!m_signalled && (!m_incoming.empty() || m_end)) {
    m_signalled = true;
    eventfd_write(m_incoming_ready, 1);
  }
  return true;
}

void DevToolsPipe::parse_in_pool(void* data, void* self) {
  const std::unique_ptr<std::shared_ptr<Incoming>> held(static_cast<std::shared_ptr<Incoming>*>(data));
  auto* pipe = static_cast<DevToolsPipe*>(self);
  Incoming& incoming = **held;
  nlohmann::json message;
  try {
    message = nlohmann::json::parse(incoming.text, nullptr, false);
  } catch (const std::exception&) {
    // Out of memory: dropped, as a message that does not parse is.
  }
  std::lock_guard lock(pipe->m_mutex);
  incoming.message = std::move(message);
  if (!pipe->m_tracing) std::string().swap(incoming.text);
  incoming.parsed = true;
  if (!pipe->m_signalled) {
    pipe->m_signalled = true;
    eventfd_write(pipe->m_incoming_ready, 1);
  }
}

void DevToolsPipe::take_incoming() {
  // A handler may end this pipe, or destroy it; stop as soon as it does.
  const std::weak_ptr<int> alive = m_alive;
  const gint64 until = g_get_monotonic_time() + kDispatchMicroseconds;
  for (;;) {
    std::shared_ptr<Incoming> incoming;
    std::optional<std::string> end;
    {
      std::lock_guard lock(m_mutex);
      if (m_incoming.empty() || !m_incoming.front()->parsed) {
        // Nothing to take yet: the next message read or parsed signals again.
        eventfd_t count = 0;
        eventfd_read(m_incoming_ready, &count);
        m_signalled = false;
        if (!m_incoming.empty() || !m_end) return;
        end = m_end;
      } else {
        incoming = std::move(m_incoming.front());
        m_incoming.pop_front();
        m_incoming_bytes -= incoming->bytes;
        if (m_incoming_bytes < kQueuedBytes) m_room.notify_one();
      }
    }
    if (end) {
      m_read_to_end = true;
      disconnect(*end);
      if (!alive.expired()) report_exit();
      return;
    }
    dispatch(*incoming);
    if (alive.expired() || m_incoming_source == 0) return;
    // The rest on the loop's next turn: the count stays up, so the source is ready again.
    if (g_get_monotonic_time() >= until) return;
  }
}

void DevToolsPipe::stop_reader() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    m_incoming.clear();
    m_incoming_bytes = 0;
  }
  m_room.notify_all();
  if (m_wake_reader >= 0) eventfd_write(m_wake_reader, 1);
  if (m_reader.joinable()) m_reader.join();
  // Parses under way end first: they write to this object. Those not begun are dropped.
  if (m_parsers != nullptr) {
    g_thread_pool_free(static_cast<GThreadPool*>(m_parsers), TRUE, TRUE);
    m_parsers = nullptr;
  }
  std::lock_guard lock(m_mutex);
  m_incoming.clear();
}

void DevToolsPipe::dispatch(Incoming& incoming) {
  if (m_trace) m_trace("< " + incoming.text);
  auto& message = incoming.message;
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
    on_result(result != message.end() ? std::move(*result) : nlohmann::json::object());
    return;
  }
  const auto method = message.find("method");
  if (method == message.end() || !method->is_string() || !m_on_event) return;
  DevToolsEvent event;
  event.method = method->get<std::string>();
  if (const auto params = message.find("params"); params != message.end()) event.params = std::move(*params);
  if (const auto session = message.find("sessionId"); session != message.end() && session->is_string()) {
    event.session_id = session->get<std::string>();
  }
  m_on_event(event);
}

void DevToolsPipe::disconnect(const std::string& reason) {
  // The reader goes first: it must not be reading a descriptor that is closed under it.
  stop_reader();
  if (m_incoming_source != 0) {
    g_source_remove(m_incoming_source);
    m_incoming_source = 0;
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
