#pragma once

#include <optional>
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

}  // namespace varno::shell
