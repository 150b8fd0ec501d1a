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

void OpenerGate::menu_shown() { menu_unused_ = true; }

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

bool OpenerGate::allow(Clock::time_point now, bool user_gesture, bool window_hidden) {
  bool unasked = false;
  bool asked = false;
  // The first request uses the gesture or the menu up, also when the rate refuses it.
  if (user_gesture) {
    asked = gesture_allows(now);
  } else if (std::exchange(menu_unused_, false)) {
    asked = true;
  } else {
    unasked = !window_hidden && !within(last_unasked_, now, kUnaskedInterval);
  }
  if (!asked && !unasked) return false;
  while (!allowed_.empty() && !within(allowed_.front(), now, 1s)) allowed_.pop_front();
  if (allowed_.size() >= kPerSecond) return false;
  allowed_.push_back(now);
  if (unasked) last_unasked_ = now;
  return true;
}

}  // namespace varno::shell
