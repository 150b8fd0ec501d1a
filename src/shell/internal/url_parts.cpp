/*
 * Splits an absolute URL by hand into a lower-cased scheme and host and the path as written, and
 * uses that to recognise the embedded pages. Only the scheme's characters are checked and nothing
 * is decoded, so the host is whatever text stands in its place.
 */
#include "shell/internal/url_parts.h"

#include <algorithm>
#include <cctype>

#include "shell/app_origin.h"

namespace varno::shell {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool is_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

std::optional<UrlParts> split_url(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || !is_scheme(url.substr(0, colon))) return std::nullopt;
  UrlParts parts;
  parts.scheme = lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  // A missing mark gives npos, the largest value, so the minimum is the earlier mark, or the whole
  // rest when there is neither.
  rest = rest.substr(0, std::min(rest.find('?'), rest.find('#')));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto authority_end = std::min(rest.find('/'), rest.size());
    std::string_view authority = rest.substr(0, authority_end);
    rest.remove_prefix(authority_end);
    // The last @ ends the user information: a@b@host leaves host.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) {
      // In [::1]:80 the closing bracket is at 4, so three characters from index 1 give ::1.
      // Brackets are tried first because the address's own colons would otherwise pass for a
      // port's.
      authority = authority.substr(1, authority.find(']') - 1);
    } else if (auto port = authority.find(':'); port != std::string_view::npos) {
      authority = authority.substr(0, port);
    }
    parts.host = lower(authority);
  }
  parts.path = std::string(rest);
  return parts;
}

bool is_local_page_url(std::string_view url) {
  const auto parts = split_url(url);
  return parts && parts->scheme == kAppScheme && parts->host == kLocalAssetHost;
}

}  // namespace varno::shell
