#include "shell/internal/new_window_gate.h"

#include <utility>

namespace varno::shell {

void NewWindowGate::user_pressed() { gesture_unused_ = true; }

bool NewWindowGate::allow(Clock::time_point now, bool user_gesture) {
  // The gesture's first request uses it up, also when the rate refuses that one.
  if (!user_gesture || !std::exchange(gesture_unused_, false)) return false;
  while (!allowed_.empty() && now - allowed_.front() >= std::chrono::seconds(1)) allowed_.pop_front();
  if (allowed_.size() >= kPerSecond) return false;
  allowed_.push_back(now);
  return true;
}

}  // namespace varno::shell
