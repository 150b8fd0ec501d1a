/*
 * Checks that a Runtime survives failing tasks, keeps blocking work off its workers, and resumes a
 * task when a callback answers it. The test thread starts coroutines with run_to_end, or with
 * spawn and deliver when it must act while they are suspended, and learns the outcome through
 * futures. Most runtimes here have one worker and one blocking thread, so a thread held up by
 * mistake stalls the test until the hang guard reports it. Promises and HeldAnswers let a test
 * decide when the awaited event happens.
 */
#include "shell/runtime/runtime.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "shell/runtime/first_of.h"
#include "shell/runtime/sleep.h"
#include "shell/runtime/tests/run_to_end.h"

namespace varno::shell {
namespace {

using namespace std::chrono_literals;
using testing::kHangGuard;
using testing::run_to_end;
using testing::wait_guarded;

// Sends this process's standard error to a file while it lives.
class StandardErrorCapture {
 public:
  // The order matters: stderr is flushed first so that earlier output goes to its old target, and
  // the old descriptor is duplicated before dup2 replaces it. Descriptor 2 then keeps the file
  // open after `file` is closed.
  StandardErrorCapture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "runtime-stderr-XXXXXX").string();
    const int file = mkstemp(pattern.data());
    if (file < 0) throw std::runtime_error("cannot create the capture file");
    // Taken only now because mkstemp writes the final name over the X characters in place.
    path_ = pattern;
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    dup2(file, STDERR_FILENO);
    close(file);
  }
  ~StandardErrorCapture() {
    // Flushed while the redirection still stands, so that buffered text does not spill into the
    // restored stderr.
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    std::filesystem::remove(path_);
  }

  std::string text() const {
    // Opened anew on each call, so a polling caller sees what was written since the last one.
    std::ifstream in(path_);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  // Waits until the captured text holds `wanted`; false only when the hang guard runs out.
  bool wait_for(const std::string& wanted) const {
    const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
    while (text().find(wanted) == std::string::npos) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

 private:
  std::filesystem::path path_;
  int saved_ = -1;
};

Task<void> fail_with(std::string message) {
  co_await sleep_for(0ms);
  throw std::runtime_error(message);
}

Task<void> fail_with_a_non_exception() {
  co_await sleep_for(0ms);
  // An int does not derive from std::exception, so only a catch-all handler can stop it, and there
  // is no message to report.
  throw 42;
}

Task<int> answer(int value) {
  co_await sleep_for(0ms);
  co_return value;
}

TEST(RuntimeTasks, AnEscapedExceptionIsReportedAndEndsThatTaskOnly) {
  // Declared before the runtime and so destroyed after it, which keeps stderr redirected for as
  // long as the runtime exists.
  StandardErrorCapture standard_error;
  // One worker thread: if a failure took the thread down, nothing after it would run.
  Runtime runtime(1, 1);
  runtime.spawn(fail_with("the disk is on fire"));
  runtime.spawn(fail_with_a_non_exception());

  EXPECT_EQ(run_to_end(runtime, answer(7)), 7);
  // Polled, because the answer above coming back does not prove that the reports have already
  // reached the file.
  EXPECT_TRUE(standard_error.wait_for("task failed: the disk is on fire\n")) << standard_error.text();
  EXPECT_TRUE(standard_error.wait_for("task failed: unknown exception\n")) << standard_error.text();
  EXPECT_EQ(run_to_end(runtime, answer(8)), 8);
}

struct ThreadsSeen {
  std::thread::id awaiting_task;
  std::thread::id blocking_work;
  int result = 0;
};

Task<ThreadsSeen> await_blocking_work(Runtime& runtime, std::future<int> release) {
  ThreadsSeen seen;
  seen.awaiting_task = std::this_thread::get_id();
  // `seen` can be captured by reference because its coroutine stays suspended until the work ends;
  // nothing cancels this await. The lambda is mutable because get() on a std::future is not const.
  auto work = [&seen, release = std::move(release)]() mutable {
    seen.blocking_work = std::this_thread::get_id();
    return wait_guarded(release);
  };
  seen.result = co_await runtime.run_blocking(std::move(work));
  co_return seen;
}

Task<std::thread::id> release_from_a_task(std::promise<int>& release, int value) {
  co_await sleep_for(0ms);
  release.set_value(value);
  co_return std::this_thread::get_id();
}

TEST(RuntimeBlockingPool, RunsWorkOffTheWorkerThreadsWhileTheyRunOtherTasks) {
  Runtime runtime(1, 1);
  std::promise<int> release;
  auto seen = std::make_shared<std::promise<ThreadsSeen>>();
  auto seen_future = seen->get_future();
  // Spawned without waiting, since this task cannot end before the promise is set by the next one.
  runtime.spawn(testing::deliver(await_blocking_work(runtime, release.get_future()), seen));

  // The blocking work waits for this task, which needs the only worker thread to be free.
  const std::thread::id worker = run_to_end(runtime, release_from_a_task(release, 5));

  const ThreadsSeen threads = wait_guarded(seen_future);
  EXPECT_EQ(threads.result, 5);
  // With a single worker, both tasks must report the same thread, while the work ran neither there
  // nor on the test thread.
  EXPECT_EQ(threads.awaiting_task, worker);
  EXPECT_NE(threads.blocking_work, worker);
  EXPECT_NE(threads.blocking_work, std::this_thread::get_id());
}

Task<std::string> blocking_results(Runtime& runtime) {
  std::string log;
  // A unique_ptr cannot be copied, so this compiles only if the result is moved all the way to the
  // awaiting task.
  auto make_owned = [] { return std::make_unique<std::string>("moved"); };
  auto owned = co_await runtime.run_blocking(make_owned);
  log += *owned;
  auto append = [&log] { log += ",void"; };
  co_await runtime.run_blocking(append);
  try {
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which the previous call already covers.
    auto fail = []() -> int { throw std::runtime_error("blocking failure"); };
    co_await runtime.run_blocking(fail);
    log += ",no exception";
  } catch (const std::runtime_error& error) {
    log += std::string(",") + error.what();
  }
  co_return log;
}

TEST(RuntimeBlockingPool, HandsBackResultsAndExceptionsToTheAwaitingTask) {
  Runtime runtime(2, 1);
  EXPECT_EQ(run_to_end(runtime, blocking_results(runtime)), "moved,void,blocking failure");
}

Task<std::size_t> abandon_blocking_work(Runtime& runtime, std::shared_future<void> release,
                                        std::shared_ptr<std::promise<void>> finished) {
  // Everything is captured by value: the await is abandoned while the work is still blocked, so
  // the work outlives this coroutine's frame and may not refer to it.
  auto held_up = [release, finished] {
    wait_guarded(release);
    finished->set_value();
    return 1;
  };
  auto winner = co_await first_of(runtime.run_blocking(std::move(held_up)), sleep_for(0ms));
  co_return winner.index();
}

TEST(RuntimeBlockingPool, ACancelledAwaitEndsAtOnceAndTheWorkStillRunsToItsEnd) {
  Runtime runtime(1, 1);
  std::promise<void> release;
  auto finished = std::make_shared<std::promise<void>>();
  auto finished_future = finished->get_future();

  // The work is still held up here, so the await can only have ended by being cancelled.
  EXPECT_EQ(run_to_end(runtime, abandon_blocking_work(runtime, release.get_future().share(), finished)), 1u);
  // Released only after the await has ended, so `finished` can be set only by work that went on
  // without its awaiting task.
  release.set_value();
  EXPECT_NO_THROW(wait_guarded(finished_future));
}

// Answers to be given later, from whichever thread: the callbacks await_answer handed out, in order.
struct HeldAnswers {
  std::mutex mutex;
  std::vector<std::function<void(int)>> callbacks;

  // The returned callable keeps a pointer to this object, which must therefore outlive its use.
  // The mutex is needed because a worker adds callbacks while the test thread counts and takes
  // them.
  auto holder() {
    return [this](std::function<void(int)> callback) {
      std::lock_guard lock(mutex);
      callbacks.push_back(std::move(callback));
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return callbacks.size();
  }
  // Waits until `n` callbacks are held; false only when the hang guard runs out.
  bool wait_for(std::size_t n) {
    const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
    while (count() < n) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  std::function<void(int)> take(std::size_t n) {
    std::lock_guard lock(mutex);
    // Leaves an empty function in the slot, so the other indices stay valid and no copy remains
    // here to keep the callback alive.
    return std::exchange(callbacks[n], nullptr);
  }
};

struct Answered {
  int value = 0;
  std::thread::id resumed_on;
};

Task<std::thread::id> thread_of_a_task() {
  co_await sleep_for(0ms);
  co_return std::this_thread::get_id();
}

Task<Answered> await_held(HeldAnswers& held) {
  auto hold = held.holder();
  // The -1 is what the await gives when no copy of the callback is left to answer it.
  const int value = co_await await_answer(std::move(hold), -1);
  co_return Answered{value, std::this_thread::get_id()};
}

// A task of the one worker that awaits an answer the test holds.
class RuntimeAnswers : public ::testing::Test {
 protected:
  // Returns only once the callback is held, so the tests may call take(0) straight away and know
  // that the task has begun its await.
  void SetUp() override {
    auto outcome = std::make_shared<std::promise<Answered>>();
    answered = outcome->get_future();
    runtime.spawn(testing::deliver(await_held(held), outcome));
    ASSERT_TRUE(held.wait_for(1));
  }

  Runtime runtime{1, 1};
  HeldAnswers held;
  std::future<Answered> answered;
};

TEST_F(RuntimeAnswers, TheTaskResumesOnItsWorkerWithTheFirstAnswerAndNoThreadWaitsMeanwhile) {
  // The only worker runs another task while the first awaits; the only blocking thread is free too.
  const std::thread::id worker = run_to_end(runtime, thread_of_a_task());
  EXPECT_EQ(run_to_end(runtime, runtime.run_blocking([] { return 4; })), 4);

  auto give = held.take(0);
  auto copy = give;
  // Joined before the copy is called, so 5 is surely the first answer and 6 the late one. It also
  // comes from a foreign thread, which makes the check of the resuming thread meaningful.
  std::thread([&] { give(5); }).join();
  copy(6);
  const Answered first = wait_guarded(answered);
  EXPECT_EQ(first.value, 5) << "a later answer is passed over";
  EXPECT_EQ(first.resumed_on, worker);
}

TEST_F(RuntimeAnswers, EveryCopyOfTheCallbackDroppedUnansweredGivesTheUnansweredValue) {
  // take() emptied the slot, so this is the last copy and clearing it below leaves the await
  // unanswered.
  auto copy = held.take(0);
  EXPECT_EQ(answered.wait_for(20ms), std::future_status::timeout) << "a copy still lives";
  copy = nullptr;
  EXPECT_EQ(wait_guarded(answered).value, -1);
}

Task<std::size_t> abandon_answer(HeldAnswers& held) {
  auto hold = held.holder();
  auto winner = co_await first_of(await_answer(std::move(hold), -1), sleep_for(0ms));
  co_return winner.index();
}

TEST(RuntimeAnswerCancelled, TheAwaitEndsAtOnceAndALaterAnswerIsDiscarded) {
  Runtime runtime(1, 1);
  HeldAnswers held;
  // Nobody has answered, so the await can only have ended by being cancelled.
  EXPECT_EQ(run_to_end(runtime, abandon_answer(held)), 1u);
  ASSERT_EQ(held.count(), 1u);
  // The callback outlives the await that made it, so calling it now must neither fail nor disturb
  // the worker, which the next task confirms.
  held.take(0)(5);
  EXPECT_EQ(run_to_end(runtime, answer(7)), 7) << "the runtime goes on";
}

}  // namespace
}  // namespace varno::shell
