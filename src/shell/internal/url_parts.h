#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varno::shell {

// The scheme and host of an absolute URL, both lower-cased; the host without user information, port or
// IPv6 brackets, empty when the URL has no authority. Nothing when the text has no scheme.
struct UrlParts {
  std::string scheme;
  std::string host;
  std::string path;  // from the first "/" after the authority up to "?" or "#"
};

std::optional<UrlParts> split_url(std::string_view url);

// A page of the embedded assets: the app scheme at the local asset host.
bool is_local_page_url(std::string_view url);

}  // namespace varno::shell
