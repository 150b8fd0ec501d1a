#include "delivery/session_cookie.h"

#include <algorithm>

namespace varno::delivery {

Result<std::string> read_session_cookie_header(shell::Window& window, const std::string& url) {
  auto cookies = window.cookies().cookies_for(url);
  if (!cookies) return Error{std::string(kCannotReadSession)};
  std::vector<std::string> pairs;
  for (const auto& cookie : *cookies) {
    if (cookie.name.ends_with(kSessionCookieSuffix)) pairs.push_back(cookie.name + "=" + cookie.value);
  }
  std::stable_sort(pairs.begin(), pairs.end());
  std::string header;
  for (const auto& pair : pairs) {
    if (!header.empty()) header += "; ";
    header += pair;
  }
  return header;
}

shell::Task<Result<std::string>> read_web_session(shell::Runtime& runtime, std::shared_ptr<shell::Window> window,
                                                  std::string url) {
  auto read = [window = std::move(window), url = std::move(url)] { return read_session_cookie_header(*window, url); };
  try {
    co_return co_await runtime.run_blocking(std::move(read));
  } catch (...) {
    co_return Error{std::string(kCannotReadSession)};
  }
}

}  // namespace varno::delivery
