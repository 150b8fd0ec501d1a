#include "shell/runtime/one_permit_lock.h"

#include <chrono>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "shell/runtime/runtime.h"
#include "shell/runtime/sleep.h"
#include "shell/runtime/tests/run_to_end.h"

namespace varno::shell {
namespace {

using namespace std::chrono_literals;
using testing::run_to_end;

TEST(OnePermitLock, RefusesASecondTakerUntilThePermitIsDropped) {
  OnePermitLock lock;
  std::optional<OnePermitLock::Permit> held = lock.try_acquire();
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(lock.try_acquire().has_value());

  // Moving the permit keeps it held; the moved-from one gives nothing back.
  std::optional<OnePermitLock::Permit> moved(std::move(held));
  held.reset();
  EXPECT_FALSE(lock.try_acquire().has_value());

  moved.reset();
  EXPECT_TRUE(lock.try_acquire().has_value());
}

TEST(OnePermitLock, AProbeTakesAFreePermitAndGivesItBackAtOnce) {
  OnePermitLock lock;
  const bool busy_when_free = !lock.try_acquire();
  EXPECT_FALSE(busy_when_free);

  auto held = lock.try_acquire();
  ASSERT_TRUE(held.has_value());
  const bool busy_when_held = !lock.try_acquire();
  EXPECT_TRUE(busy_when_held);
  // The refused probe took nothing, so it gave nothing back either.
  EXPECT_FALSE(lock.try_acquire().has_value());
}

// Holds the permit across a wait and gives it back on a worker thread when it ends.
Task<bool> hold_across_a_wait(OnePermitLock& lock, OnePermitLock::Permit permit) {
  co_await sleep_for(1ms);
  const bool refused_meanwhile = !lock.try_acquire();
  { auto released = std::move(permit); }
  co_return refused_meanwhile;
}

TEST(OnePermitLock, APermitMovedIntoATaskIsReleasedWhereTheTaskDropsIt) {
  Runtime runtime(2, 1);
  OnePermitLock lock;
  auto permit = lock.try_acquire();
  ASSERT_TRUE(permit.has_value());
  EXPECT_TRUE(run_to_end(runtime, hold_across_a_wait(lock, std::move(*permit))));
  permit.reset();
  EXPECT_TRUE(lock.try_acquire().has_value());
}

}  // namespace
}  // namespace varno::shell
