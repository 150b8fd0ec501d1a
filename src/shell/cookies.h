#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.h"

namespace varno::shell {

enum class SameSite { strict, lax, none };

// One cookie as a Set-Cookie header describes it; the store keeps at most one cookie per name, domain
// and path.
struct Cookie {
  std::string name;
  std::string value;
  std::optional<std::chrono::system_clock::time_point> expires;
  std::optional<std::int64_t> max_age;  // seconds; wins over `expires`
  std::optional<std::string> domain;    // absent: a host-only cookie of the URL it came from
  std::optional<std::string> path;
  bool secure = false;
  bool http_only = false;
  std::optional<SameSite> same_site;
  bool partitioned = false;

  friend bool operator==(const Cookie&, const Cookie&) = default;
};

// A cookie's expiry on the clock, which spans 1677 to 2262: a later date (often 9999) becomes its last
// second, as RFC 6265 allows, and an earlier one its first, a date as long past.
constexpr std::chrono::system_clock::time_point cookie_expiry(std::chrono::sys_seconds when) {
  using Clock = std::chrono::system_clock;
  constexpr auto earliest = std::chrono::ceil<std::chrono::seconds>(Clock::time_point::min());
  constexpr auto latest = std::chrono::floor<std::chrono::seconds>(Clock::time_point::max());
  return Clock::time_point(std::clamp(when, earliest, latest));
}

// Takes the answer to a read of the cookie store, once, on whichever thread gives it.
using CookieAnswer = std::function<void(Result<std::vector<Cookie>>)>;

// The cookie store of a window's webview. Every window shares one network session, so they all see the
// same cookies; it keeps its data under the data folder, so a sign-in survives a restart.
class CookieStore {
 public:
  virtual ~CookieStore() = default;

  // The cookies that the webview would send with a request to `url`. Returns at once, from any thread, and
  // `answer` gets them later on the main thread, which the store answers on. An answer dropped uncalled
  // means the store will not answer (the event loop has ended).
  virtual void read_cookies(const std::string& url, CookieAnswer answer) = 0;

  // Queues `cookie` for the store and returns; requests reach the store in the order of the calls.
  // Fails only when the request cannot be queued.
  virtual Result<void> set_cookie(Cookie cookie) = 0;
};

}  // namespace varno::shell
