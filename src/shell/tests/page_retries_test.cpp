#include "shell/internal/page_retries.h"

#include <gtest/gtest.h>

namespace varno::shell {
namespace {

using namespace std::chrono_literals;
using Clock = PageRetries::Clock;

TEST(PageRetries, WaitsTwoSecondsThenTwiceAsLongUpToThirty) {
  PageRetries retries;
  Clock::time_point now{};
  std::vector<Clock::duration> waits;
  for (int i = 0; i < 7; ++i) {
    const auto due = retries.shown(now, PageProblem::unreachable);
    ASSERT_TRUE(due);
    waits.push_back(*due - now);
    now = *due + 150ms;  // the load that follows takes a while to fail
  }
  EXPECT_EQ(waits, (std::vector<Clock::duration>{2s, 4s, 8s, 16s, 30s, 30s, 30s}));
}

TEST(PageRetries, APageThatLoadsStartsTheWaitsAgain) {
  PageRetries retries;
  const Clock::time_point start{};
  retries.shown(start, PageProblem::unreachable);
  retries.shown(start + 2s, PageProblem::unreachable);
  retries.loaded();
  EXPECT_EQ(retries.shown(start + 60s, PageProblem::unreachable), start + 62s);
}

TEST(PageRetries, OnlyAnUnreachableAddressIsLoadedAgainByItself) {
  PageRetries retries;
  const Clock::time_point start{};
  EXPECT_FALSE(retries.back());
  retries.shown(start, PageProblem::unreachable);
  EXPECT_TRUE(retries.back());
  for (auto problem : {PageProblem::untrusted, PageProblem::stopped}) {
    EXPECT_EQ(retries.shown(start + 1s, problem), std::nullopt);
    EXPECT_FALSE(retries.back()) << "a refused certificate or an ended process waits for the user";
  }
  // They leave the waits as they were.
  EXPECT_EQ(retries.shown(start + 10s, PageProblem::unreachable), start + 14s);
  retries.loaded();
  EXPECT_FALSE(retries.back());
}

}  // namespace
}  // namespace varno::shell
