// Running coroutines in tests, with deadlines:
//
//   auto reply = testing::run_task(desktop_preferences(context, store, invocation));   // a context of its own
//   testing::run_task(context, server->close());   // on a context that also runs a server
//
// run_task runs the context on the calling thread and returns as soon as the coroutine ends, even
// when the context holds endless tasks (a server's receive loops); TestRuntime runs a context on
// worker threads for as long as a test lets it.
#pragma once

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

// ASSERT_TRUE for void coroutines of gtest tests, where gtest's own `return` is not allowed.
#define CO_ASSERT(condition)                        \
  if (!(condition)) {                               \
    ADD_FAILURE() << "Expected: " << #condition;    \
    co_return;                                      \
  } else                                            \
    (void)0

namespace palvony::testing {

template <typename T>
T run_task(boost::asio::io_context& context, boost::asio::awaitable<T> task,
           std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  // Shared with the handler, which may still run after a missed deadline.
  struct State {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr failure;
    bool finished = false;
  };
  auto state = std::make_shared<State>();
  boost::asio::co_spawn(context, std::move(task), [state, &context](std::exception_ptr error, auto... value) {
    state->failure = error;
    state->finished = true;
    if constexpr (std::is_void_v<T>) {
      state->result = true;
    } else if (!error) {
      state->result.emplace(std::move(value)...);
    }
    context.stop();
  });
  context.restart();
  context.run_for(deadline);
  if (!state->finished) throw std::runtime_error("task did not finish before its deadline");
  if (state->failure) std::rethrow_exception(state->failure);
  if constexpr (!std::is_void_v<T>) return std::move(*state->result);
}

template <typename T>
T run_task(boost::asio::awaitable<T> task, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  boost::asio::io_context context;
  return run_task(context, std::move(task), deadline);
}

// Lets the other tasks of a single-threaded context run for a bounded number of turns.
inline boost::asio::awaitable<void> settle(int turns = 50) {
  auto executor = co_await boost::asio::this_coro::executor;
  for (int i = 0; i < turns; ++i) co_await boost::asio::post(executor, boost::asio::use_awaitable);
}

// An io_context run by worker threads until shutdown().
class TestRuntime {
 public:
  explicit TestRuntime(unsigned threads = 2) : m_guard(m_context.get_executor()) {
    for (unsigned i = 0; i < threads; ++i) m_threads.emplace_back([this] { m_context.run(); });
  }
  ~TestRuntime() { shutdown(); }

  boost::asio::any_io_executor executor() { return m_context.get_executor(); }

  // Runs `task` on the workers and waits (bounded) for its result.
  template <typename T>
  T run(boost::asio::awaitable<T> task, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    auto future = boost::asio::co_spawn(m_context, std::move(task), boost::asio::use_future);
    if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("task did not finish in time");
    return future.get();
  }
  // Starts `task` and hands back its future, for a test that acts while it runs.
  template <typename T>
  std::future<T> start(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(m_context, std::move(task), boost::asio::use_future);
  }

  // Stops the workers; whatever still runs is abandoned. Idempotent.
  void shutdown() {
    m_guard.reset();
    m_context.stop();
    for (auto& thread : m_threads) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  boost::asio::io_context m_context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_guard;
  std::vector<std::thread> m_threads;
};

}  // namespace palvony::testing
