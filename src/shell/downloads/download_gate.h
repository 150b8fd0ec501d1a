#pragma once

#include <chrono>
#include <optional>

#include "shell/pages/opener_gate.h"

namespace varno::shell {

// Which downloads a window's page may start, so that a page cannot fill the Downloads folder: one gesture of the
// user starts the downloads its handler asks for within kGestureSpan, at most kPerGesture; without a gesture (the
// page's own timer) a page starts one in OpenerGate::kUnaskedInterval at most, as it hands addresses to the
// opener. What is refused goes nowhere, silently, as a pop-up does.
//
// The engine tells whether a download comes from a gesture but not from which one: a new gesture is told from
// what is left of one already used (a timer its handler set, a key held down) as the opener's gate tells them,
// by an OpenerGate of its own that counts the same presses the page receives.
class DownloadGate {
 public:
  using Clock = OpenerGate::Clock;
  static constexpr int kPerGesture = 20;
  static constexpr std::chrono::seconds kGestureSpan{1};

  // Where the presses the page receives are counted, as for the opener's gate.
  OpenerGate& presses() { return presses_; }

  // A download the page starts at `now`, from a gesture as the engine says; true when it goes on (and that is
  // recorded).
  bool allow(Clock::time_point now, bool user_gesture);

 private:
  OpenerGate presses_;
  std::optional<Clock::time_point> gesture_start_;  // of the latest gesture that started downloads
  int gesture_downloads_ = 0;                       // those it started
  std::optional<Clock::time_point> last_unasked_;   // allowed without a gesture
};

}  // namespace varno::shell
