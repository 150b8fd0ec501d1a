#include "shell/pages/page_retries.h"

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
  EXPECT_FALSE(retries.back(start));
  retries.shown(start, PageProblem::unreachable);
  EXPECT_TRUE(retries.back(start + 5s));
  for (auto problem : {PageProblem::untrusted, PageProblem::stopped}) {
    EXPECT_EQ(retries.shown(start + 6s, problem), std::nullopt);
    EXPECT_FALSE(retries.back(start + 60s)) << "a refused certificate or an ended process waits for the user";
  }
  // They leave the waits as they were.
  EXPECT_EQ(retries.shown(start + 10s, PageProblem::unreachable), start + 14s);
  retries.loaded();
  EXPECT_FALSE(retries.back(start + 60s));
}

TEST(PageRetries, TheServiceBackLoadsAtOnceNoSoonerThanTheCurrentWaitAfterTheLastTry) {
  PageRetries retries;
  const Clock::time_point start{};
  retries.tried(start);
  retries.shown(start + 100ms, PageProblem::unreachable);  // waits 2 s
  EXPECT_FALSE(retries.back(start + 1s));
  EXPECT_TRUE(retries.back(start + 2s));
  retries.tried(start + 2s);
  retries.shown(start + 2s + 100ms, PageProblem::unreachable);  // waits 4 s
  EXPECT_FALSE(retries.back(start + 5s));
  EXPECT_TRUE(retries.back(start + 6s));
}

// The stream connects every 3 s while the page keeps failing: the page is asked for no more often than the
// waits alone would ask for it.
TEST(PageRetries, AStreamThatKeepsConnectingDoesNotMakeThePageAskMoreOften) {
  auto tries_in_two_minutes = [](bool stream_connects) {
    PageRetries retries;
    Clock::time_point now{};
    std::optional<Clock::time_point> due = now;
    int tries = 0;
    for (; now < Clock::time_point{} + 120s; now += 100ms) {
      const bool connected = stream_connects && (now - Clock::time_point{}) % 3s == 0s;
      if ((due && now >= *due) || (connected && retries.back(now))) {
        ++tries;
        retries.tried(now);
        due = retries.shown(now + 100ms, PageProblem::unreachable);
      }
    }
    return tries;
  };
  EXPECT_EQ(tries_in_two_minutes(true), tries_in_two_minutes(false));
}

TEST(PageRetries, ALoadWithNoAnswerInThirtySecondsIsTriedAgainOnTheSameSchedule) {
  PageRetries retries;
  const Clock::time_point start{};
  const auto given_up = retries.tried(start);
  EXPECT_EQ(given_up, start + 30s);
  EXPECT_EQ(retries.shown(given_up, PageProblem::unreachable), given_up + 2s);
  // The try began 30 s ago, longer than the current wait: a service that is back is asked at once.
  EXPECT_TRUE(retries.back(given_up + 100ms));
}

}  // namespace
}  // namespace varno::shell
