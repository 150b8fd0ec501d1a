// Application::call, the one way other threads wait for the main thread, against an application whose
// main thread is a plain thread draining a queue.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "shell/application.h"

namespace varno::shell {
namespace {

class QueueApplication final : public Application {
 public:
  QueueApplication() : main_([this] { loop(); }) {}
  ~QueueApplication() override { end(); }

  const AppInfo& info() const override { return info_; }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_.get_id(); }
  bool post(std::function<void()> work) override {
    // Refused from the main thread itself: work queued there and waited for would never run.
    if (on_main_thread()) return false;
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    queue_.push_back(std::move(work));
    wake_.notify_one();
    return true;
  }
  void finish_setup_after_drawing(std::function<Result<void>()>) override {}
  void exit(int) override {}
  Result<std::filesystem::path> data_dir() const override { return Error{"none"}; }
  Result<std::shared_ptr<Window>> build_window(WindowAttributes) override { return Error{"none"}; }
  std::shared_ptr<Window> window(std::string_view) const override { return nullptr; }
  Result<std::shared_ptr<Tray>> build_tray(TrayAttributes) override { return Error{"none"}; }
  std::shared_ptr<Tray> tray(std::string_view) const override { return nullptr; }
  DesktopNotifier& notifier() override { throw std::logic_error("no notifier"); }
  LinkOpener& opener() override { throw std::logic_error("no opener"); }

  // Ends the loop; work still queued is dropped unrun.
  void end() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      wake_.notify_one();
    }
    if (main_.joinable()) main_.join();
    queue_.clear();
  }

  // Holds the loop until it ends, so posted work piles up.
  void hold() {
    post([this] {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return ended_; });
    });
  }

  std::size_t queued() {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return ended_ || !queue_.empty(); });
        if (ended_) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }

  AppInfo info_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool ended_ = false;
  std::thread main_;
};

TEST(ApplicationCall, RunsOnTheMainThreadAndHandsBackTheResult) {
  QueueApplication app;
  std::thread::id ran_on;
  Result<int> answer = app.call([&] {
    ran_on = std::this_thread::get_id();
    return 42;
  });
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, 42);
  EXPECT_NE(ran_on, std::this_thread::get_id());

  Result<void> done = app.call([] {});
  EXPECT_TRUE(done.ok());
}

TEST(ApplicationCall, WorkAnsweringAResultIsNotWrappedTwice) {
  QueueApplication app;
  Result<std::string> failed = app.call([]() -> Result<std::string> { return Error{"Cannot open desktop setup"}; });
  EXPECT_EQ(failed.error(), "Cannot open desktop setup");
  Result<std::string> passed = app.call([]() -> Result<std::string> { return std::string("ok"); });
  EXPECT_EQ(*passed, "ok");
}

TEST(ApplicationCall, RunsAtOnceWhenAlreadyOnTheMainThread) {
  QueueApplication app;
  // Queued from the main thread the inner call would be refused (see post) and fail with kLoopGone.
  Result<int> nested = app.call([&] { return app.call([] { return 7; }); });
  ASSERT_TRUE(nested.ok()) << nested.error();
  EXPECT_EQ(*nested, 7);
}

TEST(ApplicationCall, FailsInsteadOfWaitingForeverWhenTheLoopIsGone) {
  QueueApplication app;
  app.end();
  Result<int> late = app.call([] { return 1; });
  EXPECT_EQ(late.error(), kLoopGone);
}

TEST(ApplicationCall, WorkDroppedUnrunWakesTheWaiter) {
  QueueApplication app;
  app.hold();
  std::thread ender([&] {
    // Once the call below is queued behind the held work, ending the loop drops it.
    while (app.queued() == 0) std::this_thread::yield();
    app.end();
  });
  Result<int> dropped = app.call([] { return 1; });
  ender.join();
  EXPECT_EQ(dropped.error(), kLoopGone);
}

TEST(ApplicationCall, AnExceptionOfTheWorkReachesTheCaller) {
  QueueApplication app;
  EXPECT_THROW((void)app.call([]() -> int { throw std::runtime_error("broken"); }), std::runtime_error);
}

}  // namespace
}  // namespace varno::shell
