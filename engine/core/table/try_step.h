// Running every step of a cleanup and reporting the first failure.
#pragma once

#include <exception>
#include <utility>

namespace tessel {

// Runs `step`, keeping the first exception in `first` for the caller to
// raise once every step has been tried.
template <typename F>
void TryStep(std::exception_ptr& first, F&& step) {
  try {
    std::forward<F>(step)();
  } catch (...) {
    if (!first) first = std::current_exception();
  }
}

}  // namespace tessel
