#pragma once

#include <chrono>
#include <deque>

namespace varno::shell {

// Which of a page's requests for a new window go on, as browsers allow them: one per gesture of the user (the
// rest of that gesture's requests are refused, however many its script makes) and never more than a few a
// second in any case. The engine tells whether a request comes from a gesture but not from which one, so each
// press of a key, a mouse button or a touch the page receives starts a new one. The engine refuses the page's
// requests outside a gesture itself; those of its context menu's items come without one, one per menu shown.
class NewWindowGate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kPerSecond = 3;

  // The page is about to receive a press of the user's.
  void user_pressed();
  // The page's context menu is about to be shown.
  void menu_shown();
  // A request at `now`, from a gesture as the engine says or else from the menu: true when it goes on (and
  // that is recorded).
  bool allow(Clock::time_point now, bool user_gesture);

 private:
  bool gesture_unused_ = false;
  bool menu_unused_ = false;
  std::deque<Clock::time_point> allowed_;  // within the last second
};

}  // namespace varno::shell
