#include "shell/downloads/download_gate.h"

namespace varno::shell {

bool DownloadGate::allow(Clock::time_point now, bool user_gesture) {
  if (!user_gesture) {
    if (last_unasked_ && now - *last_unasked_ < OpenerGate::kUnaskedInterval) return false;
    last_unasked_ = now;
    return true;
  }
  // A gesture reaches only a page on screen.
  if (presses_.allow(now, true, false)) {
    gesture_start_ = now;
    gesture_downloads_ = 1;
    return true;
  }
  if (!gesture_start_ || now - *gesture_start_ >= kGestureSpan || gesture_downloads_ >= kPerGesture) return false;
  ++gesture_downloads_;
  return true;
}

}  // namespace varno::shell
