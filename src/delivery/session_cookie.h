#pragma once

// The service's session lives in the main window's cookie store; the program reads it afresh whenever it
// needs it.

#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/runtime/runtime.h"
#include "shell/window.h"

namespace varno::delivery {

inline constexpr std::string_view kSessionCookieSuffix = "better-auth.session_token";
inline constexpr std::string_view kCannotReadSession = "Cannot read Varno session";

// The Cookie header of the session cookies the window's webview holds for `url`: each "name=value", sorted
// by bytes and joined with "; "; empty when nobody is signed in. Blocking; not on the main thread.
Result<std::string> read_session_cookie_header(shell::Window& window, const std::string& url);

// The same on the runtime's blocking pool.
shell::Task<Result<std::string>> read_web_session(shell::Runtime& runtime, std::shared_ptr<shell::Window> window,
                                                  std::string url);

}  // namespace varno::delivery
