#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "shell/window.h"

namespace varno::shell {

// What the engine tells of a navigation before it starts.
struct NavigationAction {
  std::string_view url;
  std::string_view method;    // "GET", "POST", ...; empty for addresses that are not web pages
  bool user_gesture = false;  // the user's action started it, also through the page's script
  bool link_or_form = false;  // a click on a link or a submitted form
};

// What a window's navigation rule is asked before a navigation starts; nothing when it goes on unasked for
// now (see NavigationRule).
std::optional<Navigation> navigation_to_ask(const NavigationAction& action);

// The engine tells whether a gesture started a navigation before it starts, not when its answer arrives, its
// load fails or it becomes a download: a window keeps that of its latest navigations that went on.
class NavigationGestures {
 public:
  static constexpr std::size_t kKept = 16;

  void went_on(std::string_view url, bool user_gesture);
  // That of the latest kept navigation to `url`; false when none is kept.
  bool gesture_of(std::string_view url) const;
  // Whether a navigation to `url` is kept.
  bool kept(std::string_view url) const;

 private:
  std::deque<std::pair<std::string, bool>> kept_;
};

}  // namespace varno::shell
