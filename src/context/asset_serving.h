#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/assets.h"

namespace varno::context {

struct HttpHeader {
  std::string name;
  std::string value;

  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

struct AssetResponse {
  int status = 200;
  std::vector<HttpHeader> headers;  // in the order they are sent
  std::vector<std::uint8_t> body;
};

// Answers a request of a local window from the embedded pages alone (no file is ever read): the path
// only selects among the embedded keys, falling back to the setup page. `request` is the request URL
// ("scheme://host/path?query#fragment", the bare origin included) or its part from the path on.
// Pages get the content security policy, when there is one, with their script hash sources added.
AssetResponse serve_asset(std::string_view request, std::optional<std::string_view> content_security_policy,
                          const AssetProvider& assets);

}  // namespace varno::context
