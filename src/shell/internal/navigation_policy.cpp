#include "shell/internal/navigation_policy.h"

#include "url/url.h"

namespace varno::shell {

std::optional<Navigation> navigation_to_ask(std::string_view url, std::string_view method, bool user_gesture) {
  // Every frame starts with an empty document; it leaves nothing.
  if (url == "about:blank" || url == "about:srcdoc") return std::nullopt;
  if (user_gesture) return Navigation{.url = std::string(url), .source = NavigationSource::user};
  // A frame's load or the page's: only the answer tells, and a GET sends nothing but the address.
  const auto parsed = url::parse(url);
  const bool web = parsed && (parsed->scheme == "http" || parsed->scheme == "https");
  if (web && method == "GET") return std::nullopt;
  return Navigation{.url = std::string(url), .source = NavigationSource::unknown};
}

}  // namespace varno::shell
