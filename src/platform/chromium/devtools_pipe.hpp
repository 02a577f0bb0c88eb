// A Chromium child process and the DevTools protocol on its pipe (--remote-debugging-pipe: the
// engine reads commands from its descriptor 3 and writes answers and events to its descriptor 4).
// No port is opened: only this process can talk to the engine.
//
//   auto pipe = DevToolsPipe::launch({"/usr/bin/chromium", {"--user-data-dir=/tmp/p", "--headless"}});
//   (*pipe)->call("Browser.getVersion", {}, [](auto answer) { ... });
//
// Thread contract: everything runs on the thread of GLib's default main context (the main
// thread); handlers are called there, never from inside `call`. A reader thread of the pipe's own
// reads, frames and parses what the engine sends, so that a large message costs the main thread
// nothing; the main loop takes the parsed messages in order.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/expected.hpp"
#include "platform/chromium/devtools_framer.hpp"

namespace palvony::platform::chromium {

struct EngineLaunch {
  std::filesystem::path program;
  // The engine's flags; --remote-debugging-pipe is added by launch.
  std::vector<std::string> arguments;
  // "NAME=value" entries the engine gets in place of the program's own of that name.
  std::vector<std::string> environment;
};

// A protocol event; `session_id` is empty for the browser's own session.
struct DevToolsEvent {
  std::string method;
  nlohmann::json params;
  std::string session_id;
};

class DevToolsPipe {
 public:
  // A command's result object, or the engine's error message.
  using ResultHandler = std::function<void(core::Expected<nlohmann::json, std::string>)>;
  using EventHandler = std::function<void(const DevToolsEvent&)>;
  // The engine's wait status (see waitpid), once it has ended.
  using ExitHandler = std::function<void(int status)>;

  // Starts the engine. Fails when it cannot be started at all (no such program, no pipes).
  static core::Expected<std::unique_ptr<DevToolsPipe>, std::string> launch(const EngineLaunch& launch);

  DevToolsPipe(const DevToolsPipe&) = delete;
  DevToolsPipe& operator=(const DevToolsPipe&) = delete;
  // Ends the engine if it still runs and waits for it.
  ~DevToolsPipe();

  // Sends one command; `on_result` is called once with its answer, or with an error when the
  // engine ends first.
  void call(std::string_view method, nlohmann::json params, ResultHandler on_result,
            std::string_view session_id = {});
  void set_event_handler(EventHandler handler) { m_on_event = std::move(handler); }
  void set_exit_handler(ExitHandler handler) { m_on_exit = std::move(handler); }
  // Shown every message as it is sent ("> ...") or received ("< ..."): for tests, to tell what
  // the engine was told when one fails. Pages' calls pass through here: never set it in the app.
  void set_trace(std::function<void(const std::string&)> trace);

  pid_t pid() const { return m_pid; }
  bool running() const { return m_pid > 0; }

 private:
  // A message the reader has read, waiting for the main loop; a large one is parsed on a worker
  // thread meanwhile, and the messages behind it wait until it is.
  struct Incoming {
    nlohmann::json message;
    std::string text;  // until parsed, then only while tracing
    std::size_t bytes = 0;
    bool parsed = false;
  };

  DevToolsPipe(pid_t pid, int to_engine, int from_engine, int wake_reader, int incoming_ready);

  static int on_incoming(int fd, unsigned condition, void* self);
  static int on_writable(int fd, unsigned condition, void* self);
  static void on_child_exit(int pid, int status, void* self);
  static int on_exit_unread(void* self);

  // The reader thread: reads until the pipe ends or the pipe object stops it.
  void read_in_thread();
  // Hands the reader's messages to the main loop; false when the pipe object is stopping.
  bool queue_incoming(std::vector<std::shared_ptr<Incoming>> messages, std::optional<std::string> end);
  static void parse_in_pool(void* incoming, void* self);
  // Main thread: dispatches what the reader has queued, for a bounded time.
  void take_incoming();
  void stop_reader();
  void write_pending();
  void dispatch(Incoming& incoming);
  void report_exit();
  // The pipe is gone: every call still waiting fails.
  void disconnect(const std::string& reason);

  pid_t m_pid;
  int m_to_engine;
  int m_from_engine;
  // Eventfds: one wakes the reader to stop, the other tells the main loop that messages wait.
  int m_wake_reader;
  int m_incoming_ready;
  unsigned m_incoming_source = 0;
  unsigned m_write_source = 0;
  unsigned m_child_source = 0;
  unsigned m_idle_source = 0;
  unsigned m_exit_source = 0;
  // Handlers may destroy the pipe; loops that call them hold a weak reference to this and stop
  // once it has expired.
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);
  std::string m_outgoing;
  std::uint64_t m_next_id = 1;
  std::unordered_map<std::uint64_t, ResultHandler> m_pending;
  EventHandler m_on_event;
  ExitHandler m_on_exit;
  std::function<void(const std::string&)> m_trace;
  // The engine's wait status, kept until the reader has handed over everything the engine wrote
  // before it ended, so that its last answers come before its end.
  std::optional<int> m_exit_status;
  bool m_read_to_end = false;

  // Shared with the reader thread, under m_mutex.
  std::mutex m_mutex;
  std::condition_variable m_room;
  std::deque<std::shared_ptr<Incoming>> m_incoming;
  std::size_t m_incoming_bytes = 0;
  std::optional<std::string> m_end;  // why the reader stopped, once it has
  bool m_signalled = false;          // m_incoming_ready holds a count the main loop has not read
  bool m_stopping = false;
  bool m_tracing = false;
  std::thread m_reader;
  // GThreadPool: parses large messages.
  void* m_parsers = nullptr;
};

}  // namespace palvony::platform::chromium
