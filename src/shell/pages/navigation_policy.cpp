#include "shell/pages/navigation_policy.h"

#include <algorithm>

#include "url/url.h"

namespace varno::shell {

std::optional<Navigation> navigation_to_ask(const NavigationAction& action) {
  // Every frame starts with an empty document; it leaves nothing.
  if (action.url == "about:blank" || action.url == "about:srcdoc") return std::nullopt;
  const auto parsed = url::parse(action.url);
  const bool web_get = parsed && (parsed->scheme == "http" || parsed->scheme == "https") && action.method == "GET";
  // A frame the page's script makes while it handles a click carries the user's gesture too: for a web page
  // only the user's own link or form counts as the user's.
  if (action.user_gesture && (action.link_or_form || !web_get))
    return Navigation{.url = std::string(action.url), .source = NavigationSource::user};
  // The page's or a frame's: only the answer tells. A GET may go out to learn it; anything else would carry the
  // page's data before that.
  if (web_get) return std::nullopt;
  return Navigation{.url = std::string(action.url), .source = NavigationSource::unknown};
}

void NavigationGestures::went_on(std::string_view url, bool user_gesture) {
  if (kept_.size() == kKept) kept_.pop_front();
  kept_.emplace_back(url, user_gesture);
}

bool NavigationGestures::gesture_of(std::string_view url) const {
  for (auto kept = kept_.rbegin(); kept != kept_.rend(); ++kept)
    if (kept->first == url) return kept->second;
  return false;
}

bool NavigationGestures::kept(std::string_view url) const {
  return std::any_of(kept_.begin(), kept_.end(), [&](const auto& navigation) { return navigation.first == url; });
}

}  // namespace varno::shell
