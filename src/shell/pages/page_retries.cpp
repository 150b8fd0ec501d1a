/*
 * Keeps the doubling wait between tries, which shown() advances, loaded() resets and back() checks
 * against the last try.
 */
#include "shell/pages/page_retries.h"

#include <algorithm>

namespace varno::shell {

PageRetries::Clock::time_point PageRetries::tried(Clock::time_point now) {
  last_try_ = now;
  return now + kLongestUnanswered;
}

std::optional<PageRetries::Clock::time_point> PageRetries::shown(Clock::time_point now, PageProblem problem) {
  waiting_ = problem == PageProblem::unreachable;
  // Returning here leaves next_wait_ as it was, so other problems don't lengthen the waits.
  if (!waiting_) return std::nullopt;
  current_wait_ = next_wait_;
  // Successive waits are 2, 4, 8, 16, then 30 s, as 32 is capped.
  next_wait_ = std::min(next_wait_ * 2, kLongestWait);
  return now + current_wait_;
}

void PageRetries::loaded() {
  next_wait_ = kFirstWait;
  waiting_ = false;
}

bool PageRetries::back(Clock::time_point now) const {
  return waiting_ && (!last_try_ || now - *last_try_ >= current_wait_);
}

}  // namespace varno::shell
