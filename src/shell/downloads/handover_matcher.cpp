/*
 * Keeps two queues ordered by time: handovers waiting for their download, and restarts whose late
 * copy may still come. An overdue GET moves from the first to the second, and a start takes at
 * most one entry from either.
 */
#include "shell/downloads/handover_matcher.h"

#include <algorithm>
#include <utility>

namespace varno::shell {

void HandoverMatcher::handing_over(Clock::time_point now, std::string uri, bool get) {
  // The wait is the same for each, so appending keeps the earliest deadline in front as long as
  // `now` does not go back.
  pending_.push_back({.uri = std::move(uri), .get = get, .deadline = now + kLongestHandover});
}

void HandoverMatcher::asked_again(std::string_view uri) {
  std::erase_if(started_again_, [&](const StartedAgain& again) { return again.uri == uri; });
}

HandoverMatcher::Start HandoverMatcher::started(Clock::time_point now, std::string_view uri) {
  while (!started_again_.empty() && started_again_.front().late_until <= now) started_again_.pop_front();
  // Restarts are looked up before waiting handovers, so a start that could match both counts as
  // the late copy.
  const auto late = std::find_if(started_again_.begin(), started_again_.end(),
                                 [&](const StartedAgain& again) { return again.uri == uri; });
  if (late != started_again_.end()) {
    started_again_.erase(late);
    return Start::late_copy;
  }
  const auto handover =
      std::find_if(pending_.begin(), pending_.end(), [&](const Handover& pending) { return pending.uri == uri; });
  if (handover == pending_.end()) return Start::other;
  pending_.erase(handover);
  return Start::handed_over;
}

std::vector<std::string> HandoverMatcher::to_start_again(Clock::time_point now) {
  std::vector<std::string> again;
  while (!pending_.empty() && pending_.front().deadline <= now) {
    Handover overdue = std::move(pending_.front());
    pending_.pop_front();
    if (!overdue.get) continue;
    // Handed over at 0 s and restarted at 2 s, an address is held for a late copy until 12 s. The
    // address is copied here because the next line moves it away.
    started_again_.push_back({.uri = overdue.uri, .late_until = now + kLateCopyWait});
    again.push_back(std::move(overdue.uri));
  }
  return again;
}

std::optional<HandoverMatcher::Clock::time_point> HandoverMatcher::next_deadline() const {
  if (pending_.empty()) return std::nullopt;
  return pending_.front().deadline;
}

}  // namespace varno::shell
