#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "shell/runtime/task.h"

namespace varno::shell {

namespace detail {
// Hands `start` a signal, callable once from any thread, and ends when it is called; the awaiting task
// resumes on its own executor.
Task<void> await_signal(std::function<void(std::function<void()> signal)> start);
}  // namespace detail

// Work done elsewhere that answers through a callback, without a thread of either pool waiting for it:
// `start` runs at once with the callback, which takes one value from any thread (copies share it, later
// values are passed over); the awaiting task then resumes on its own executor with that value. When every
// copy of the callback is gone unanswered, the task gets `unanswered`. When the await is cancelled (it
// lost a `first_of`), the task goes on at once and a later answer is discarded.
template <typename T, typename Start>
Task<T> await_answer(Start start, T unanswered);

// The asynchronous runtime: a worker pool that runs tasks and a separate blocking pool for work that
// waits, for example on the main thread. Both pools live as long as the runtime.
class Runtime {
 public:
  // Two workers and two blocking threads, whatever the machine.
  Runtime();
  Runtime(std::size_t worker_threads, std::size_t blocking_threads);
  // Stops both pools: tasks that have not ended are dropped; blocking work that is running is waited
  // for, so it must not wait for the thread that destroys the runtime.
  ~Runtime();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts `task` on the worker pool; callable from any thread. The task's coroutines run one at a
  // time, different tasks in parallel. An exception that escapes the task ends that task only: a
  // report with its message goes to standard error and everything else runs on.
  void spawn(Task<void> task);

  // Runs `work` on the blocking pool and resumes the awaiting task with its result or its exception.
  // When the await is cancelled (it lost a `first_of`), the task goes on at once; the work still runs
  // to its end and its result is discarded.
  template <typename Work>
  Task<std::invoke_result_t<Work&>> run_blocking(Work work);

 private:
  Task<void> run_blocking_erased(std::function<void()> work);

  struct Pools;
  std::unique_ptr<Pools> pools_;
};

template <typename T, typename Start>
Task<T> await_answer(Start start, T unanswered) {
  // Shared with the callback, not borrowed from this frame: a cancelled await leaves the callback alive.
  class Slot {
   public:
    Slot(std::shared_ptr<std::optional<T>> value, std::function<void()> signal, T unanswered)
        : value_(std::move(value)), signal_(std::move(signal)), unanswered_(std::move(unanswered)) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { give(std::move(unanswered_)); }

    void give(T value) {
      if (given_.exchange(true)) return;
      // Read by the task only after the signal, which orders the two.
      value_->emplace(std::move(value));
      signal_();
    }

   private:
    std::shared_ptr<std::optional<T>> value_;
    std::function<void()> signal_;
    T unanswered_;
    std::atomic<bool> given_ = false;
  };

  auto value = std::make_shared<std::optional<T>>();
  std::function<void(std::function<void()>)> hand_out = [&start, &value, &unanswered](std::function<void()> signal) {
    auto slot = std::make_shared<Slot>(value, std::move(signal), std::move(unanswered));
    start(std::function<void(T)>([slot = std::move(slot)](T answer) { slot->give(std::move(answer)); }));
  };
  co_await detail::await_signal(std::move(hand_out));
  co_return std::move(**value);
}

template <typename Work>
Task<std::invoke_result_t<Work&>> Runtime::run_blocking(Work work) {
  using Result = std::invoke_result_t<Work&>;
  static_assert(!std::is_reference_v<Result>, "blocking work returns a value");
  // Shared, not borrowed from this frame: a cancelled await leaves the work running after the frame
  // is gone. std::function needs a copyable target, so a move-only `work` is shared too.
  auto shared_work = std::make_shared<Work>(std::move(work));
  auto result = std::make_shared<std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>>>();
  std::function<void()> job = [shared_work, result] {
    if constexpr (std::is_void_v<Result>) {
      (*shared_work)();
    } else {
      result->emplace((*shared_work)());
    }
  };
  co_await run_blocking_erased(std::move(job));
  if constexpr (!std::is_void_v<Result>) co_return std::move(**result);
}

}  // namespace varno::shell
