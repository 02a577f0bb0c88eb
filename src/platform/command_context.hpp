// What every command task is given: the shell (through the main-thread hop), the runtime's
// executors, and the origin check that the command table runs as the gate of page commands.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/command.hpp"
#include "platform/main_thread.hpp"
#include "platform/runtime.hpp"
#include "platform/shell.hpp"

namespace palvony::platform {

// The origin the gate admitted for one call ("https://host"): where the command's requests go.
using AdmittedOrigin = core::Expected<std::string, core::CommandError>;
// The command gate on a window. `caller_origin` is the calling document's origin for a page's own
// call; none when the program acts on a window for another caller.
using OriginCheck =
    std::function<asio::awaitable<AdmittedOrigin>(WindowId window, std::optional<std::string> caller_origin)>;

struct CommandContext {
  Shell& shell;
  MainThread& main_thread;
  // Commands and background tasks run here.
  asio::any_io_executor executor;
  // Blocking work (a process scan) runs here.
  asio::thread_pool& blocking_pool;
  // The command gate: admits only the main window on the service's own origin.
  OriginCheck check_origin;

  // Runs `work(shell)` on the main thread.
  template <typename Work>
  asio::awaitable<std::invoke_result_t<Work&, Shell&>> on_main(Work work) {
    Shell& target = shell;
    return on_main_thread(main_thread, [&target, work = std::move(work)]() mutable { return work(target); });
  }

  template <typename Work>
  asio::awaitable<std::invoke_result_t<Work&>> blocking(Work work) {
    return on_pool(blocking_pool, std::move(work));
  }
};

}  // namespace palvony::platform
