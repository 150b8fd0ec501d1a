#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "updates/tests/updates_fixture.h"

namespace varno::updates {
namespace {

using namespace std::chrono_literals;
using testing::described;

constexpr std::int64_t kSixHours = 21600;

// Monotonic time that moves only by the loop's sleeps and by the test. A sleep also notes whether the pass
// before it checked, runs the test's hook for the new time and, past the end, stops the loop.
class FakeLoopClock final : public UpdateLoopClock {
 public:
  struct Stop {};

  FakeLoopClock(shell::fakes::FakeSelfUpdater& updater, std::int64_t end) : updater_(updater), end_(end) {}

  std::chrono::steady_clock::time_point now() const override { return start_ + std::chrono::seconds(now_); }

  shell::Task<void> sleep(std::chrono::seconds duration) override {
    if (const int checks = updater_.checks(); checks > checks_seen_) {
      checks_seen_ = checks;
      check_ends.push_back(now_);
    }
    now_ += duration.count();
    if (now_ > end_) throw Stop{};
    if (at_pass) at_pass(now_);
    co_return;
  }

  void advance(std::int64_t seconds) { now_ += seconds; }
  std::int64_t seconds() const { return now_; }
  // Checks made so far were not the loop's.
  void not_the_loops() { checks_seen_ = updater_.checks(); }

  std::function<void(std::int64_t)> at_pass;
  // When each automatic check ended, in seconds since the loop started.
  std::vector<std::int64_t> check_ends;

 private:
  shell::fakes::FakeSelfUpdater& updater_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::time_point(1000h);
  std::int64_t now_ = 0;
  std::int64_t end_;
  int checks_seen_ = 0;
};

class AutoUpdateLoopTest : public testing::UpdatesTest {
 public:
  explicit AutoUpdateLoopTest(preferences::MachinePolicies policies = {}, bool package_managed = false)
      : UpdatesTest(policies, testing::kManifest, package_managed) {}

  void sign_in(const std::string& account, bool auto_updates = true) {
    auto locked = settings->preferences.lock();
    locked->accounts[account].autoUpdates = auto_updates;
    locked->current_account = account;
  }

  // Runs the loop for `seconds` of its clock and answers when its checks ended.
  std::vector<std::int64_t> run_for(std::int64_t seconds,
                                    std::function<void(FakeLoopClock&, std::int64_t)> at_pass = {},
                                    std::function<void()> after_first_pass = {}) {
    clock = std::make_unique<FakeLoopClock>(*updater, seconds);
    if (at_pass) clock->at_pass = [this, at_pass](std::int64_t now) { at_pass(*clock, now); };
    EXPECT_THROW(shell::testing::run_to_end(runtime, auto_update_loop(app, *clock, std::move(after_first_pass))),
                 FakeLoopClock::Stop);
    return clock->check_ends;
  }

  // What the hook after the first pass sees.
  std::tuple<std::int64_t, int, bool> first_pass_end() {
    return {clock->seconds(), updater->checks(), !updates->check_lock.try_acquire()};
  }

  std::unique_ptr<FakeLoopClock> clock;
};

TEST_F(AutoUpdateLoopTest, NeverChecksWhileNobodyIsSignedIn) {
  EXPECT_TRUE(run_for(2 * 24 * 3600).empty());
  EXPECT_EQ(message(), "Not checked yet");
}

TEST_F(AutoUpdateLoopTest, NeverChecksForAnAccountWithoutAutomaticUpdates) {
  sign_in("ada", false);
  EXPECT_TRUE(run_for(2 * 24 * 3600).empty());
  // A check from the settings page still works.
  EXPECT_TRUE(check());
  EXPECT_EQ(message(), "Varno is up to date");
}

TEST_F(AutoUpdateLoopTest, ChecksAtTheFirstPassAfterSignInThenSixHoursAfterThatCheckEnded) {
  // Downloading takes 95 s, so the first check ends between two passes.
  const auto update = described("0.4.3");
  updater->offer(update);
  updater->serve(update.url, {.pieces = {"installer"}, .content_length = std::nullopt, .failure = std::nullopt});
  updater->during_download([this] { clock->advance(95); });
  const auto ends = run_for(13 * 3600, [this](FakeLoopClock&, std::int64_t now) {
    if (now == 120) sign_in("ada");  // after the pass at 90, before the one at 120
  });
  // Passes at 30, 60, 90, 120: the first check starts at 120 and ends at 215; the next pass after
  // 215 + 21600 is at 21815, since passes now fall 30 s apart from 215.
  EXPECT_EQ(ends, (std::vector<std::int64_t>{215, 215 + kSixHours, 215 + 2 * kSixHours}));
}

TEST_F(AutoUpdateLoopTest, AManualCheckDoesNotMoveTheAutomaticOne) {
  sign_in("ada");
  shell::Runtime other{1, 1};
  const auto ends = run_for(7 * 3600, [&](FakeLoopClock& clock, std::int64_t now) {
    // Five minutes before the next automatic check.
    if (now == 30 + kSixHours - 300) {
      auto manual = shell::testing::run_to_end(other, check_for_updates(app));
      EXPECT_TRUE(manual);
      clock.not_the_loops();
    }
  });
  EXPECT_EQ(ends, (std::vector<std::int64_t>{30, 30 + kSixHours}));
  EXPECT_EQ(updater->checks(), 3);
}

TEST_F(AutoUpdateLoopTest, AClockThatGoesBackChecksNothing) {
  sign_in("ada");
  bool went_back = false;
  const auto ends = run_for(3 * 24 * 3600, [&went_back](FakeLoopClock& clock, std::int64_t now) {
    if (now == 60 && !went_back) {
      went_back = true;
      clock.advance(-3600);
    }
  });
  // No check while the clock reads before the first one's end; the next comes six hours after that end.
  ASSERT_GE(ends.size(), 2u);
  EXPECT_EQ(ends[0], 30);
  EXPECT_EQ(ends[1], 30 + kSixHours);
}

struct ManagedLoopTest : AutoUpdateLoopTest {
  ManagedLoopTest() : AutoUpdateLoopTest({.start_at_sign_in = std::nullopt, .updates_managed = true}) {}
};

TEST_F(ManagedLoopTest, NeverChecksWhenUpdatesAreManaged) {
  sign_in("ada");
  EXPECT_TRUE(run_for(2 * 24 * 3600).empty());
  EXPECT_EQ(message(), "Not checked yet");
}

struct PackageManagedLoopTest : AutoUpdateLoopTest {
  PackageManagedLoopTest() : AutoUpdateLoopTest({}, true) {}
};

TEST_F(PackageManagedLoopTest, NeverChecksAProgramOfTheSystemsPackages) {
  sign_in("ada");
  EXPECT_TRUE(run_for(2 * 24 * 3600).empty());
  EXPECT_EQ(updater->checks(), 0);
}

// The hook after the first pass, where the program ends its start-up: when it ran, the checks made by then and
// whether one was still running.
using FirstPassEnd = std::tuple<std::int64_t, int, bool>;

TEST_F(AutoUpdateLoopTest, TheFirstPassHookRunsOnceWhenTheFirstCheckAndItsDownloadHaveEnded) {
  sign_in("ada");
  const auto update = described("0.4.3");
  updater->offer(update);
  updater->serve(update.url, {.pieces = {"installer"}, .content_length = std::nullopt, .failure = std::nullopt});
  updater->during_download([this] { clock->advance(95); });
  std::vector<FirstPassEnd> ends;
  // The check starts at the first pass, 30 s in, and its download takes 95 s; the check six hours later runs
  // nothing.
  run_for(7 * 3600, {}, [&] { ends.push_back(first_pass_end()); });
  EXPECT_EQ(ends, (std::vector<FirstPassEnd>{{125, 1, false}}));
  EXPECT_EQ(updater->checks(), 2);
}

TEST_F(AutoUpdateLoopTest, TheFirstPassHookRunsAtTheFirstPassWhenThatPassChecksNothing) {
  std::vector<FirstPassEnd> ends;
  run_for(7 * 3600, {}, [&] { ends.push_back(first_pass_end()); });
  EXPECT_EQ(ends, (std::vector<FirstPassEnd>{{30, 0, false}}));
}

}  // namespace
}  // namespace varno::updates
