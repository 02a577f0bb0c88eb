// Runs a handler of the program from a callback of a C library or an event loop, where nothing
// may throw: an exception becomes the fallback answer, or is dropped.
#pragma once

namespace palvony::core {

template <typename Function, typename Fallback>
auto guarded(Function&& function, Fallback fallback) noexcept -> decltype(function()) {
  try {
    return function();
  } catch (...) {
    return fallback;
  }
}

template <typename Function>
void guarded(Function&& function) noexcept {
  try {
    function();
  } catch (...) {
  }
}

}  // namespace palvony::core
