#pragma once

// The service's session lives in the main window's cookie store; the program reads it afresh whenever it
// needs it.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "shell/cookies.h"
#include "shell/runtime/runtime.h"
#include "shell/window.h"

namespace varno::delivery {

inline constexpr std::string_view kSessionCookieSuffix = "better-auth.session_token";
inline constexpr std::string_view kCannotReadSession = "Cannot read Varno session";
inline constexpr std::string_view kInvalidRenewedCookie = "Invalid renewed session cookie";
inline constexpr std::string_view kCannotRenewSession = "Cannot renew Varno session";
// The longest a read of the store may take: the engine's network process that answers it can hang.
inline constexpr std::chrono::seconds kSessionReadLimit{10};

// The Cookie header of the session cookies among `cookies`: each "name=value", sorted by bytes and joined with
// "; "; empty when nobody is signed in; "Cannot read Varno session" when the read failed.
Result<std::string> session_cookie_header(const Result<std::vector<shell::Cookie>>& cookies);

// That header for the cookies the window's webview holds for `url`, without a thread waiting for the store:
// the awaiting task resumes once the store has answered, or with "Cannot read Varno session" when it has
// not answered within `limit` (a later answer is passed over).
shell::Task<Result<std::string>> read_web_session(std::shared_ptr<shell::Window> window, std::string url,
                                                  std::chrono::steady_clock::duration limit = kSessionReadLimit);

// One Set-Cookie header value as RFC 6265 reads it: name and value before the first ";", split at the first
// "=" and trimmed; attributes matched by name whatever the letter case, those unknown or with a value that
// cannot be used ignored; nothing percent-decoded. "Invalid renewed session cookie" without "=" in the
// pair or with an empty name.
Result<shell::Cookie> parse_set_cookie(std::string_view value);

// Stores the session cookies among the session check's Set-Cookie values, in order, in the window's cookie
// store; other cookies are passed over. A cookie without Domain gets `service_host`; one whose Domain the
// service host does not domain-match is refused as a browser would. Stops at the first value that is not a
// cookie ("Invalid renewed session cookie") or that the store cannot queue ("Cannot renew Varno session");
// what was stored before stays. Blocking; not on the main thread.
Result<void> renew_session_cookie(shell::Window& window, std::string_view service_host,
                                  const std::vector<std::string>& set_cookie_values);

// The same on the runtime's blocking pool; "Cannot renew Varno session" when that work ends abnormally.
// Once started it runs to its end even when the awaiting task is dropped.
shell::Task<Result<void>> renew_web_session(shell::Runtime& runtime, std::shared_ptr<shell::Window> window,
                                            std::string service_host, std::vector<std::string> set_cookie_values);

}  // namespace varno::delivery
