#include "shell/pages/page_recovery.h"

#include <gtest/gtest.h>

namespace varno::shell {
namespace {

TEST(PageRecovery, ReloadsOnceThenWaitsTenSecondsAfterThatReload) {
  using namespace std::chrono_literals;
  CrashReloads reloads;
  const CrashReloads::Clock::time_point start{};
  EXPECT_TRUE(reloads.reload_after_end(start + 100s));
  EXPECT_FALSE(reloads.reload_after_end(start + 101s));       // ended again at once: no loop
  EXPECT_FALSE(reloads.reload_after_end(start + 109s + 999ms));  // still within 10 s of the reload
  EXPECT_TRUE(reloads.reload_after_end(start + 110s));        // counted from the reload, not the last end
  EXPECT_FALSE(reloads.reload_after_end(start + 115s));
  EXPECT_TRUE(reloads.reload_after_end(start + 200s));
}

}  // namespace
}  // namespace varno::shell
