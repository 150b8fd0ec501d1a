#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <set>

namespace varno::shell {

// Which of the addresses a window's page sends out (a window it asks for, a navigation to another site) may go to
// the system's opener, as browsers allow pop-ups: one per gesture of the user, however many the page asks for with
// it, and never more than a few a second; without a gesture (the page's own timer, a redirect nobody asked for) one
// per 10 s at most, so that a page cannot flood the desktop.
//
// The engine tells whether a request comes from a gesture but not from which one, so the gate counts the presses
// the page receives: a mouse button or a touch once per press, a key once until it is released however often it
// repeats. An activation through the accessibility bus (a screen reader's, voice control's) reaches the page as a
// gesture with no press: such a request goes on when no press, no other request from a gesture and nothing let
// through came in the last second. The items of the page's context menu come without a gesture: one request goes
// on per menu shown, while it is up or in the moment after it closed that a chosen item's request takes to arrive.
// Nothing goes on while the window is hidden, where the user sees neither the page nor what it asks for.
class OpenerGate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kPerSecond = 3;
  static constexpr std::chrono::seconds kUnaskedInterval{10};
  // The engine runs a chosen item's action after its menu has closed, by way of the page's process.
  static constexpr std::chrono::seconds kMenuItemDelay{1};

  // A mouse button or a touch goes down on the page.
  void pointer_pressed(Clock::time_point now);
  // A key goes down on the page, or repeats while held: `key` (its hardware code) tells which.
  void key_pressed(Clock::time_point now, unsigned key);
  void key_released(unsigned key);
  // The page lost the keyboard: its keys are released elsewhere.
  void keys_lost();
  // The page's context menu is about to be shown.
  void menu_shown();
  // The page's context menu has closed, with an item chosen or not.
  void menu_closed(Clock::time_point now);

  // A request at `now`, from a gesture as the engine says; true when it goes on (and that is recorded).
  bool allow(Clock::time_point now, bool user_gesture, bool window_hidden);

 private:
  bool gesture_allows(Clock::time_point now);
  bool menu_allows(Clock::time_point now);
  bool within(std::optional<Clock::time_point> when, Clock::time_point now, Clock::duration span) const;

  bool press_unused_ = false;
  bool menu_unused_ = false;
  bool menu_up_ = false;
  std::optional<Clock::time_point> menu_closed_;
  std::set<unsigned> keys_down_;
  std::optional<Clock::time_point> last_press_;     // a repeat too
  std::optional<Clock::time_point> last_gesture_request_;
  std::optional<Clock::time_point> last_unasked_;   // allowed without a gesture
  std::deque<Clock::time_point> allowed_;           // within the last second
};

}  // namespace varno::shell
