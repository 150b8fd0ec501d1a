#pragma once

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "shell/runtime/runtime.h"

namespace varno::shell::testing {

// Only a guard against a hang; nothing is expected to come near it.
inline constexpr std::chrono::seconds kHangGuard{30};

template <typename T>
Task<void> deliver(Task<T> task, std::shared_ptr<std::promise<T>> outcome) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      outcome->set_value();
    } else {
      outcome->set_value(co_await std::move(task));
    }
  } catch (...) {
    outcome->set_exception(std::current_exception());
  }
}

// Waits for a std::future or std::shared_future and gives its value.
template <typename Future>
decltype(auto) wait_guarded(Future& future) {
  if (future.wait_for(kHangGuard) != std::future_status::ready) throw std::runtime_error("gave up waiting");
  return future.get();
}

// Runs `task` on the runtime's worker pool and waits for its result (or exception) on this thread.
template <typename T>
T run_to_end(Runtime& runtime, Task<T> task) {
  auto outcome = std::make_shared<std::promise<T>>();
  auto future = outcome->get_future();
  runtime.spawn(deliver(std::move(task), outcome));
  return wait_guarded(future);
}

}  // namespace varno::shell::testing
