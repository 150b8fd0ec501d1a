#include "shell/pages/opener_gate.h"

#include <utility>

namespace varno::shell {

using namespace std::chrono_literals;

void OpenerGate::pointer_pressed(Clock::time_point now) {
  press_unused_ = true;
  last_press_ = now;
}

void OpenerGate::key_pressed(Clock::time_point now, unsigned key) {
  if (keys_down_.insert(key).second) press_unused_ = true;
  last_press_ = now;
}

void OpenerGate::key_released(unsigned key) { keys_down_.erase(key); }

void OpenerGate::keys_lost() { keys_down_.clear(); }

void OpenerGate::menu_shown() {
  menu_unused_ = true;
  menu_up_ = true;
  menu_closed_.reset();
}

void OpenerGate::menu_closed(Clock::time_point now) {
  menu_up_ = false;
  menu_closed_ = now;
}

bool OpenerGate::within(std::optional<Clock::time_point> when, Clock::time_point now, Clock::duration span) const {
  return when && now - *when < span;
}

bool OpenerGate::gesture_allows(Clock::time_point now) {
  const auto previous_request = std::exchange(last_gesture_request_, now);
  if (std::exchange(press_unused_, false)) return true;
  // No press of its own: an assistive activation, unless it is what is left of a press or an activation already
  // used (the other requests of its handler, however long it runs; a key repeating).
  return !within(last_press_, now, 1s) && !within(previous_request, now, 1s) &&
         (allowed_.empty() || !within(allowed_.back(), now, 1s));
}

bool OpenerGate::menu_allows(Clock::time_point now) {
  if (!menu_up_ && !within(menu_closed_, now, kMenuItemDelay)) menu_unused_ = false;
  return std::exchange(menu_unused_, false);
}

bool OpenerGate::allow(Clock::time_point now, bool user_gesture, bool window_hidden) {
  bool unasked = false;
  bool asked = false;
  // The first request uses the gesture or the menu, also when the rate or the hidden window refuses it.
  if (user_gesture) {
    asked = gesture_allows(now);
  } else if (menu_allows(now)) {
    asked = true;
  } else {
    unasked = !within(last_unasked_, now, kUnaskedInterval);
  }
  if (window_hidden || (!asked && !unasked)) return false;
  while (!allowed_.empty() && !within(allowed_.front(), now, 1s)) allowed_.pop_front();
  if (allowed_.size() >= kPerSecond) return false;
  allowed_.push_back(now);
  if (unasked) last_unasked_ = now;
  return true;
}

}  // namespace varno::shell
