/*
 * Decides for each download whether it goes on, by the time since the last one allowed without a
 * gesture, the latest gesture's span and count, or the addresses of the latest menu.
 */
#include "shell/downloads/download_gate.h"

#include <algorithm>
#include <utility>

namespace varno::shell {

bool DownloadGate::allow(Clock::time_point now, bool user_gesture) {
  if (!user_gesture) {
    // A refusal leaves the recorded time alone, so repeated attempts do not push back the next
    // allowed one.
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
  // After a press at 0 s, the 21st download is refused, and so is one at 1 s.
  if (!gesture_start_ || now - *gesture_start_ >= kGestureSpan || gesture_downloads_ >= kPerGesture) return false;
  ++gesture_downloads_;
  return true;
}

void DownloadGate::menu_shown(std::vector<std::string> downloadable) {
  menu_downloadable_ = std::move(downloadable);
  menu_closed_.reset();
}

void DownloadGate::menu_closed(Clock::time_point now) { menu_closed_ = now; }

bool DownloadGate::allow_without_navigation(Clock::time_point now, std::string_view uri) {
  // No closing time also holds before the first menu, when the empty address list matches nothing.
  const bool menu_offers = !menu_closed_ || now - *menu_closed_ < OpenerGate::kMenuItemDelay;
  if (!menu_offers || std::find(menu_downloadable_.begin(), menu_downloadable_.end(), uri) == menu_downloadable_.end())
    return allow(now, false);
  menu_downloadable_.clear();
  return true;
}

}  // namespace varno::shell
