#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
//
// The items of the page's context menu that download a link, an image or a video start their download with no
// navigation of the page behind it: one such download goes on for each menu shown, as the user chose it, while the
// menu is up or in the moment after it closed that the chosen item's download takes to start.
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
  // The page's context menu is shown, with items that download these addresses.
  void menu_shown(std::vector<std::string> downloadable);
  // The page's context menu has closed, with an item chosen or not.
  void menu_closed(Clock::time_point now);
  // A download of `uri` at `now` with no navigation of the page known behind it: one of the menu's, else one whose
  // navigation was forgotten among many, which counts as started without a gesture.
  bool allow_without_navigation(Clock::time_point now, std::string_view uri);

 private:
  OpenerGate presses_;
  std::optional<Clock::time_point> gesture_start_;  // of the latest gesture that started downloads
  int gesture_downloads_ = 0;                       // those it started
  std::optional<Clock::time_point> last_unasked_;   // allowed without a gesture
  std::vector<std::string> menu_downloadable_;      // of the latest menu shown, until one of them is downloaded
  std::optional<Clock::time_point> menu_closed_;    // of the latest menu shown; none while it is up
};

}  // namespace varno::shell
