#include "shell/http/proxy_answer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

namespace varno::shell::http {
namespace {

// The resolver's schemes that libcurl can use, and how libcurl spells them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kProxySchemes{{
    {"http", "http"},
    {"https", "https"},
    {"socks5", "socks5h"},
}};

// An authority libcurl reads as the resolver meant it: printable ASCII with no space, query or fragment.
bool plain_authority(std::string_view authority) {
  return !authority.empty() &&
         std::ranges::all_of(authority, [](char c) { return c > ' ' && c < 0x7f && c != '?' && c != '#'; });
}

std::optional<std::string> curl_proxy_from_entry(std::string_view entry) {
  if (entry.size() > kAnswerEntryBytes) return std::nullopt;
  const auto separator = entry.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  std::string scheme(entry.substr(0, separator));
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto rest = entry.substr(separator + 3);
  if (scheme == "direct") return rest.empty() ? std::optional<std::string>("") : std::nullopt;
  // A path means nothing to a proxy (environment variables often end in "/").
  const auto authority = rest.substr(0, rest.find('/'));
  if (!plain_authority(authority)) return std::nullopt;
  for (const auto& [resolver_scheme, curl_scheme] : kProxySchemes) {
    if (scheme == resolver_scheme) return std::string(curl_scheme) + "://" + std::string(authority);
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> curl_proxies_from_answer(const std::vector<std::string_view>& answer) {
  std::vector<std::string> proxies;
  const auto looked_at = std::min(answer.size(), kAnswerEntries);
  for (std::size_t i = 0; i < looked_at; ++i) {
    if (auto proxy = curl_proxy_from_entry(answer[i])) proxies.push_back(std::move(*proxy));
  }
  return proxies;
}

}  // namespace varno::shell::http
