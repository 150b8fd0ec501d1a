#include "shell/internal/page_recovery.h"

#include <gtest/gtest.h>

namespace varno::shell {
namespace {

TEST(PageRecovery, ReloadKeys) {
  struct Case {
    KeyPress key;
    bool reload;
  };
  const Case cases[] = {
      {{.key = "F5"}, true},
      {{.key = "r", .control = true}, true},
      {{.key = "R", .control = true}, true},  // Caps Lock
      {{.key = "r"}, false},
      {{.key = "F5", .control = true}, false},
      {{.key = "F5", .shift = true}, false},  // reload without the cache
      {{.key = "r", .control = true, .shift = true}, false},
      {{.key = "r", .control = true, .alt = true}, false},
      {{.key = "F5", .alt = true}, false},
      {{.key = "F6"}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_reload_key(c.key), c.reload) << c.key.key << " control " << c.key.control << " shift "
                                               << c.key.shift << " alt " << c.key.alt;
}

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
