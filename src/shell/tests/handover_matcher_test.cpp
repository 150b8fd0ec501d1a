/*
 * Drives HandoverMatcher with made-up times, so deadlines are exact and nothing waits. The matcher
 * is told of each download handed over, says of each download that starts whether it is the one
 * handed over, a late copy or another, and lists the addresses to start again when a handover is
 * overdue. A table of scripted steps covers the rules for one window; the other tests cover
 * separate windows and the next deadline.
 */
#include "shell/downloads/handover_matcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varno::shell {
namespace {

using namespace std::chrono_literals;
using Clock = HandoverMatcher::Clock;
using Start = HandoverMatcher::Start;

// Only the distances between times matter, so the clock's epoch will do.
const Clock::time_point kStart{};
const std::string kReport = "https://varno.example/files/report.pdf";

// One thing that happens to a window's downloads, at a time from the start, and what the matcher says of it.
struct Step {
  enum Kind { hand_over, hand_over_post, ask_again, start, overdue } kind;
  Clock::duration at;
  Start expected_start = Start::other;           // for start
  std::vector<std::string> expected_again = {};  // for overdue: the addresses started again
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(HandoverMatcher, ARestartStandsForTheEnginesOneLateCopyWithinItsTime) {
  // A handover is overdue at exactly this time and not a millisecond before, as the last case
  // shows.
  const auto late = HandoverMatcher::kLongestHandover;
  // The wait for a late copy is counted from the restart. At exactly this time it is over, and a
  // start is another download.
  const auto gone = late + HandoverMatcher::kLateCopyWait;
  // In the second case the address is started again at late, the copy a second later is
  // recognised, and that uses up the match, so the next start is another. Asking for the address
  // again also ends the wait for a copy: the start that follows is the user's own.
  const std::vector<Case> cases{
      {"handed over in time", {{Step::hand_over, 0s}, {Step::start, 100ms, Start::handed_over},
                               {Step::overdue, late, Start::other, {}}}},
      {"dropped, then a late copy",
       {{Step::hand_over, 0s}, {Step::overdue, late, Start::other, {kReport}},
        {Step::start, late + 1s, Start::late_copy},
        // Matched: the next download of the address is another.
        {Step::start, late + 2s, Start::other}}},
      {"dropped and never a copy", {{Step::hand_over, 0s}, {Step::overdue, late, Start::other, {kReport}},
                                    {Step::start, gone, Start::other}}},
      {"dropped, then the user downloads the same address twice",
       {{Step::hand_over, 0s}, {Step::overdue, late, Start::other, {kReport}},
        {Step::ask_again, late + 1s}, {Step::hand_over, late + 1s}, {Step::start, late + 1s, Start::handed_over},
        {Step::ask_again, late + 3s}, {Step::hand_over, late + 3s}, {Step::start, late + 3s, Start::handed_over},
        {Step::overdue, late + 5s, Start::other, {}}}},
      {"dropped, then a link with a download attribute to that address",
       {{Step::hand_over, 0s}, {Step::overdue, late, Start::other, {kReport}}, {Step::ask_again, late + 1s},
        {Step::start, late + 1s, Start::other}}},
      {"an answer to a POST is not asked for again",
       {{Step::hand_over_post, 0s}, {Step::overdue, late, Start::other, {}}, {Step::start, late + 1s, Start::other}}},
      {"not overdue before its time", {{Step::hand_over, 0s}, {Step::overdue, late - 1ms, Start::other, {}},
                                       {Step::overdue, late, Start::other, {kReport}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandoverMatcher matcher;
    // Steps run in the order listed, which matters where several share a time: ask_again,
    // hand_over, then start.
    for (const Step& step : c.steps) {
      const auto now = kStart + step.at;
      switch (step.kind) {
        case Step::hand_over: matcher.handing_over(now, kReport, true); break;
        case Step::hand_over_post: matcher.handing_over(now, kReport, false); break;
        case Step::ask_again: matcher.asked_again(kReport); break;
        case Step::start: EXPECT_EQ(matcher.started(now, kReport), step.expected_start); break;
        case Step::overdue: EXPECT_EQ(matcher.to_start_again(now), step.expected_again); break;
      }
    }
  }
}

TEST(HandoverMatcher, EachWindowMatchesItsOwnDownloads) {
  HandoverMatcher main_window;
  HandoverMatcher other_window;
  main_window.handing_over(kStart, kReport, true);
  ASSERT_EQ(main_window.to_start_again(kStart + HandoverMatcher::kLongestHandover), std::vector<std::string>{kReport});
  // The same address in a window that handed nothing over matches nothing, and does not use up the
  // first window's late copy.
  EXPECT_EQ(other_window.started(kStart + 3s, kReport), Start::other) << "the other window's own download";
  EXPECT_EQ(main_window.started(kStart + 3s, kReport), Start::late_copy);
}

TEST(HandoverMatcher, WaitsForTheEarliestHandoverOnly) {
  HandoverMatcher matcher;
  EXPECT_EQ(matcher.next_deadline(), std::nullopt);
  matcher.handing_over(kStart, kReport, true);
  matcher.handing_over(kStart + 500ms, "https://varno.example/files/export.csv", true);
  EXPECT_EQ(matcher.next_deadline(), kStart + HandoverMatcher::kLongestHandover);
  // The start settles the first handover, so the deadline moves on to the one made 500 ms later.
  EXPECT_EQ(matcher.started(kStart + 600ms, kReport), Start::handed_over);
  EXPECT_EQ(matcher.next_deadline(), kStart + 500ms + HandoverMatcher::kLongestHandover);
  EXPECT_EQ(matcher.to_start_again(kStart + 3s), std::vector<std::string>{"https://varno.example/files/export.csv"});
  // Once its address has been given out, a handover is no longer waited for.
  EXPECT_EQ(matcher.next_deadline(), std::nullopt);
}

}  // namespace
}  // namespace varno::shell
