#pragma once

// The service origin: the build-time VARNO_DESKTOP_URL, checked at start.

#include <string_view>

#include "shell/result.h"
#include "url/url.h"

namespace varno::app {

struct ServiceOrigin {
  url::Url url;        // the parsed origin text, path "/"
  url::Origin origin;  // scheme, host and port (defaulted) for the main window's navigation rule
};

// Parses `text` and checks its form: https, no user name or password, path "/", no query, no fragment.
// With `allow_local_http` (debug builds) an http origin on localhost, 127.0.0.1 or [::1] passes too.
shell::Result<ServiceOrigin> check_service_origin(std::string_view text, bool allow_local_http);

}  // namespace varno::app
