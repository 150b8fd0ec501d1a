#include "shell/runtime/notifier.h"

#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "shell/runtime/first_of.h"
#include "shell/runtime/runtime.h"
#include "shell/runtime/sleep.h"
#include "shell/runtime/tests/run_to_end.h"

namespace varno::shell {
namespace {

using namespace std::chrono_literals;
using testing::run_to_end;
using testing::wait_guarded;

// Whether a wake-up is pending: a wait that one ends at once, otherwise the short sleep wins and the
// cancelled wait consumes nothing. A notifier that is correct never ends such a wait early.
Task<bool> wake_up_pending(Notifier& notifier) {
  auto winner = co_await first_of(notifier.wait(), sleep_for(50ms));
  co_return winner.index() == 0;
}

TEST(Notifier, KeepsAtMostOneWakeUpGivenWhileNobodyWaits) {
  Runtime runtime(2, 1);
  Notifier notifier;
  notifier.notify_one();
  notifier.notify_one();
  EXPECT_TRUE(run_to_end(runtime, wake_up_pending(notifier)));
  EXPECT_FALSE(run_to_end(runtime, wake_up_pending(notifier)));
}

TEST(Notifier, ACancelledWaitLeavesTheNextWakeUpForTheNextWait) {
  Runtime runtime(2, 1);
  Notifier notifier;
  EXPECT_FALSE(run_to_end(runtime, wake_up_pending(notifier)));
  notifier.notify_one();
  EXPECT_TRUE(run_to_end(runtime, wake_up_pending(notifier)));
}

Task<void> wait_then_signal(Notifier& notifier, std::shared_ptr<std::promise<void>> woken) {
  co_await notifier.wait();
  woken->set_value();
}

TEST(Notifier, EachWakeUpWakesOneWaiterLongestWaitingFirst) {
  Runtime runtime(1, 1);
  Notifier notifier;
  auto first = std::make_shared<std::promise<void>>();
  auto second = std::make_shared<std::promise<void>>();
  auto first_woken = first->get_future();
  auto second_woken = second->get_future();
  runtime.spawn(wait_then_signal(notifier, first));
  runtime.spawn(wait_then_signal(notifier, second));
  // One worker thread: once a later task has run, both waiters are suspended in their waits.
  run_to_end(runtime, sleep_for(0ms));

  // Given from a thread outside the runtime, as the main thread gives it.
  notifier.notify_one();
  wait_guarded(first_woken);
  notifier.notify_one();
  wait_guarded(second_woken);
  // Had the first wake-up woken both, the second would be pending now.
  EXPECT_FALSE(run_to_end(runtime, wake_up_pending(notifier)));
}

}  // namespace
}  // namespace varno::shell
