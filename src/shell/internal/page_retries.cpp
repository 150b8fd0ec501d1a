/*
 * Works out when to try an unreachable page again, doubling the wait up to kLongestWait until a
 * load resets it.
 */
#include "shell/internal/page_retries.h"

#include <algorithm>

namespace varno::shell {

std::optional<PageRetries::Clock::time_point> PageRetries::shown(Clock::time_point now, PageProblem problem) {
  waiting_ = problem == PageProblem::unreachable;
  if (!waiting_) return std::nullopt;
  // Taken before the doubling, so the first failure after loaded() waits exactly kFirstWait.
  const auto wait = next_wait_;
  next_wait_ = std::min(next_wait_ * 2, kLongestWait);
  return now + wait;
}

void PageRetries::loaded() {
  next_wait_ = kFirstWait;
  waiting_ = false;
}

bool PageRetries::back() const { return waiting_; }

}  // namespace varno::shell
