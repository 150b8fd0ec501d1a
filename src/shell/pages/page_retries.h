#pragma once

#include <chrono>
#include <optional>

namespace varno::shell {

// Why the window shows its own page in place of the one it was to show.
enum class PageProblem {
  unreachable,    // the load failed for the network: no answer, no connection, no such host
  untrusted,      // the site's certificate was refused: the user looks at it first
  stopped,        // the page's web process ended again soon after it was loaded again
};

// When a page shown in place of an address that could not be reached loads that address again by itself: 2 s
// after the first failure, then twice as long after each one that follows, at most 30 s; at once when the
// service or the network is known to be back, but never sooner than the current wait after the last try
// began, so that a service that keeps coming back is not asked more often than the waits say. A page that did
// load starts the waits again at 2 s. The other problems wait for the user.
class PageRetries {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kFirstWait{2};
  static constexpr std::chrono::seconds kLongestWait{30};
  // A load of the address with no answer in this time is stopped and counts as unreachable.
  static constexpr std::chrono::seconds kLongestUnanswered{30};

  // A load of the address (not of the page shown in its place) began at `now`: when it is to be given up
  // unless an answer has come.
  Clock::time_point tried(Clock::time_point now);
  // The page for `problem` is shown at `now`: when to load the address again, or nothing.
  std::optional<Clock::time_point> shown(Clock::time_point now, PageProblem problem);
  // A page came from its site, error statuses included: the site answers.
  void loaded();
  // The service or the network is back at `now`: true when the page shown is to load its address now.
  bool back(Clock::time_point now) const;

 private:
  std::chrono::seconds next_wait_ = kFirstWait;
  std::chrono::seconds current_wait_{0};  // the one the page shown waits
  std::optional<Clock::time_point> last_try_;
  bool waiting_ = false;  // the page shown is for an unreachable address
};

}  // namespace varno::shell
