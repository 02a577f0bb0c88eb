// A test bed for the presence commands: a fake shell with the calling main window, a stub gate,
// the preferences and generation counter, fake processes, and a runtime thread whose end shows
// that every bridge has ended.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "fakes/fake_processes.hpp"
#include "fakes/fake_shell.hpp"
#include "fakes/inline_main_thread.hpp"
#include "platform/command_context.hpp"
#include "platform/command_table.hpp"
#include "presence/commands.hpp"

namespace palvony::testing {

struct HarnessOptions {
  std::string address = "https://palvony.app/";
  std::chrono::milliseconds pause{50};
  std::chrono::milliseconds request_timeout{std::chrono::seconds(8)};
  std::optional<std::filesystem::path> trusted_certificate;
};

class PresenceHarness {
 public:
  explicit PresenceHarness(presence::HttpClientFactory factory, HarnessOptions options = {})
      : window(shell.add_window("main", std::move(options.address))),
        context{.shell = shell,
                .main_thread = main_thread,
                .executor = io.get_executor(),
                .blocking_pool = pool,
                .check_origin = [this](platform::WindowId, std::optional<std::string> caller_origin)
                    -> boost::asio::awaitable<platform::AdmittedOrigin> {
                  ++gate_calls;
                  if (gate_refusal) co_return core::command_error(*gate_refusal);
                  co_return gate_origin.value_or(caller_origin.value_or(""));
                }} {
    presence::PresenceServices services{.preferences = preferences,
                                        .presence_generation = generation,
                                        .processes = processes,
                                        .make_http_client = std::move(factory),
                                        .token_prefix = "pvpres_",
                                        .trusted_certificate = std::move(options.trusted_certificate),
                                        .pause = options.pause,
                                        .request_timeout = options.request_timeout};
    presence::add_presence_commands(table, context, std::move(services));
  }

  ~PresenceHarness() {
    // Whatever a test left running ends with the counter, then the runtime.
    generation.advance();
    if (m_runner.valid()) m_runner.wait_for(std::chrono::seconds(20));
    io.stop();
    if (m_runner.valid()) m_runner.wait();
    pool.join();
  }

  // Runs one command to its answer. The runtime thread starts with the first command and runs
  // until nothing is left (every bridge has ended) or its limit.
  core::CommandReply invoke(const std::string& command, nlohmann::json arguments) {
    std::promise<core::CommandReply> promise;
    auto answer = promise.get_future();
    const auto* function = table.find(command);
    if (function == nullptr) throw std::runtime_error("no command " + command);
    boost::asio::co_spawn(io, (*function)(platform::Invocation{window, "main", command, std::move(arguments),
                                                                     shell.current_address(window).value_or("")}),
                          [&promise](std::exception_ptr failure, core::CommandReply reply) {
                            if (failure) {
                              promise.set_exception(failure);
                            } else {
                              promise.set_value(std::move(reply));
                            }
                          });
    if (!m_runner.valid()) {
      m_runner = std::async(std::launch::async, [this] { io.run_for(std::chrono::seconds(60)); });
    }
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      throw std::runtime_error("the command did not answer");
    }
    return answer.get();
  }

  // True once the runtime ran out of work: every bridge (and request) has ended.
  bool all_ended(std::chrono::milliseconds within) {
    if (!m_runner.valid()) return true;
    if (m_runner.wait_for(within) != std::future_status::ready) return false;
    return io.stopped();
  }

  FakeShell shell;
  InlineMainThread main_thread;
  boost::asio::io_context io;
  boost::asio::thread_pool pool{2};
  platform::WindowId window;
  platform::CommandContext context;
  platform::CommandTable table;
  preferences::PreferencesStore preferences{preferences::Preferences{.presence = true}};
  core::GenerationCounter generation;
  FakeProcesses processes;
  std::atomic<int> gate_calls{0};
  std::optional<std::string> gate_refusal;
  // What the stub gate answers as the admitted origin; by default the caller's, which the harness
  // takes from the window's address as it is when the command is invoked.
  std::optional<std::string> gate_origin;

 private:
  std::future<void> m_runner;
};

// A well-formed presence token for tests; not a real credential.
inline std::string test_token(char fill = 'a', std::size_t length = 40) {
  return "pvpres_" + std::string(length - 7, fill);
}

}  // namespace palvony::testing
