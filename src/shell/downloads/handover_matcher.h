#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varno::shell {

// Tells apart the downloads of a window's page when the engine may drop a handover: a main-frame answer that the
// window downloads is handed over from the page's load to a download of its own, and when the page navigates
// again at that moment the engine can end the load as handed over, start no download and tell of none. A handover
// not started in time is started again by the window as a download of the same address (a GET only: an answer to
// anything else cannot be asked for again). Should the engine's own download start after all, that late copy is
// cancelled unheard, so that the user hears of the download once.
//
// Only one late copy can follow a restart, and it is told apart from the page's next download of the same address
// by nothing but time: the restart's record is kept for that one copy within kLateCopyWait, and goes when a
// download matches it, when that time ends, or when the page asks for the address again (a download of it from
// then on may be the new one's; a second copy is better than a lost download).
class HandoverMatcher {
 public:
  using Clock = std::chrono::steady_clock;
  // The engine promises no time within which it starts a download it took over. It did so within milliseconds
  // whenever we watched, and this bound was chosen well above that: one not started by then is taken as dropped.
  static constexpr std::chrono::seconds kLongestHandover{2};
  // How long after a restart the engine's copy of the dropped handover is still expected, chosen as generously.
  static constexpr std::chrono::seconds kLateCopyWait{10};

  enum class Start {
    handed_over,  // the download of a handover
    late_copy,    // the engine's copy of a handover started again: to be cancelled
    other,        // none of these: one the engine started without a handover
  };

  // The page's load of `uri` is to end as a download; `get`: it was asked for with GET.
  void handing_over(Clock::time_point now, std::string uri, bool get);
  // The page asks for `uri` again: a navigation to it goes on.
  void asked_again(std::string_view uri);
  // A download of `uri` that the window did not start itself has started.
  Start started(Clock::time_point now, std::string_view uri);
  // The handovers not started by `now`, forgotten; those of GETs, whose addresses are returned in order, are to be
  // started again now and are recorded as such.
  std::vector<std::string> to_start_again(Clock::time_point now);
  // When the next handover is overdue; nothing while none waits.
  std::optional<Clock::time_point> next_deadline() const;

 private:
  struct Handover {
    std::string uri;
    bool get;
    Clock::time_point deadline;
  };
  struct StartedAgain {
    std::string uri;
    Clock::time_point late_until;
  };

  std::deque<Handover> pending_;            // in the order handed over, so by deadline
  std::deque<StartedAgain> started_again_;  // in the order started again, so by late_until
};

}  // namespace varno::shell
