#include "shell/internal/new_window_gate.h"

#include <utility>

namespace varno::shell {

void NewWindowGate::user_pressed() { gesture_unused_ = true; }

void NewWindowGate::menu_shown() { menu_unused_ = true; }

bool NewWindowGate::allow(Clock::time_point now, bool user_gesture) {
  // The first request uses the gesture or the menu up, also when the rate refuses it.
  if (!std::exchange(user_gesture ? gesture_unused_ : menu_unused_, false)) return false;
  while (!allowed_.empty() && now - allowed_.front() >= std::chrono::seconds(1)) allowed_.pop_front();
  if (allowed_.size() >= kPerSecond) return false;
  allowed_.push_back(now);
  return true;
}

}  // namespace varno::shell
