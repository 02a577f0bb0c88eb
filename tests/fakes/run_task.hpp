// Runs one coroutine to completion on a private io_context, with a deadline, for unit tests.
//
//   auto reply = testing::run_task(io, desktop_preferences(context, store, invocation));
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace palvony::testing {

template <typename T>
T run_task(boost::asio::io_context& context, boost::asio::awaitable<T> task,
           std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  std::exception_ptr failure;
  boost::asio::co_spawn(context, std::move(task), [&](std::exception_ptr error, auto... value) {
    failure = error;
    if constexpr (std::is_void_v<T>) {
      result = true;
    } else if (!error) {
      result.emplace(std::move(value)...);
    }
  });
  context.restart();
  context.run_for(deadline);
  if (failure) std::rethrow_exception(failure);
  if (!result) throw std::runtime_error("task did not finish before its deadline");
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

template <typename T>
T run_task(boost::asio::awaitable<T> task, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  boost::asio::io_context context;
  return run_task(context, std::move(task), deadline);
}

}  // namespace palvony::testing
