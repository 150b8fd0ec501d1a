#pragma once

// Each request's proxy as GLib's default proxy resolver gives it, the one the web view asks too: the
// desktop's settings where the desktop has them, else the usual proxy variables.

#include <chrono>
#include <string>
#include <vector>

#include "shell/result.h"
#include "shell/runtime/task.h"

namespace varno::shell::http {

// The longest a lookup may take: a resolver may fetch and run a proxy script for it.
inline constexpr std::chrono::seconds kProxyLookupLimit{10};

// The proxies for a request to `url` as libcurl spells them ("" for none), in the order to try them. Fails, as
// a connection that cannot be made does, when the resolver fails, answers nothing libcurl can use or takes
// longer than the limit. Dropping the awaiting task cancels the lookup.
Task<Result<std::vector<std::string>>> curl_proxies_for(std::string url);

}  // namespace varno::shell::http
