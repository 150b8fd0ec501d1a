#pragma once

// Error texts that the desktop layer and its fakes share, so tests see the layer's own words.

#include <string>
#include <string_view>

namespace varno::shell {

inline std::string window_exists_error(std::string_view label) {
  return "A window labelled " + std::string(label) + " already exists";
}

inline std::string window_gone_error(std::string_view label) {
  return "The window " + std::string(label) + " no longer exists";
}

inline constexpr std::string_view kTrayExists = "The notification-area icon has been built already";

inline std::string not_a_check_item_error(std::string_view id) {
  return "The menu item " + std::string(id) + " has no check mark";
}

inline constexpr std::string_view kCookieWithoutDomain = "A cookie needs a domain to be stored";

}  // namespace varno::shell
