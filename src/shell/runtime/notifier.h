#pragma once

#include <memory>

#include "shell/runtime/task.h"

namespace varno::shell {

// A wake-one notifier. A wake-up given while nobody waits stays pending, at most one, and ends the
// next wait at once. A waiting task is resumed through its runtime, so waits end before that runtime
// is destroyed (or the notifier goes first).
class Notifier {
 public:
  Notifier();
  // Waits still pending end without resuming their tasks, which are dropped.
  ~Notifier();

  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Wakes the longest-waiting task, or leaves a wake-up pending when none waits. Callable from any
  // thread; the woken task resumes on its own executor.
  void notify_one();

  // Ends at the next wake-up, consuming it. A cancelled wait ends with an operation-aborted error and
  // consumes nothing.
  Task<void> wait();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace varno::shell
