/*
 * Produces the Cookie header from the window's cookie store, racing the store's answer against a
 * time limit. The header function passes a failed read on as an error, so the coroutine needs no
 * check of its own, and both a timeout and an exception end in the same error text.
 */
#include "delivery/session_cookie.h"

#include <algorithm>
#include <variant>

#include "shell/runtime/first_of.h"
#include "shell/runtime/sleep.h"

namespace varno::delivery {

Result<std::string> session_cookie_header(const Result<std::vector<shell::Cookie>>& cookies) {
  if (!cookies) return Error{std::string(kCannotReadSession)};
  std::vector<std::string> pairs;
  for (const auto& cookie : *cookies) {
    // The suffix test also accepts prefixed names, such as "__Secure-better-auth.session_token".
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

shell::Task<Result<std::string>> read_web_session(std::shared_ptr<shell::Window> window, std::string url,
                                                  std::chrono::steady_clock::duration limit) {
  using Cookies = Result<std::vector<shell::Cookie>>;
  auto read = [window = std::move(window), url = std::move(url)](shell::CookieAnswer answer) {
    window->cookies().read_cookies(url, std::move(answer));
  };
  Cookies unanswered = Error{std::string(kCannotReadSession)};
  try {
    auto answer = shell::await_answer(std::move(read), std::move(unanswered));
    auto timeout = shell::sleep_for(limit);
    // The argument order fixes the index tested below: 0 is the store's answer, 1 the timeout.
    auto first = co_await shell::first_of(std::move(answer), std::move(timeout));
    if (first.index() == 1) co_return Error{std::string(kCannotReadSession)};
    // The header is made here, on the task's thread, not on the main thread that answered.
    co_return session_cookie_header(std::get<0>(first));
  } catch (...) {
    co_return Error{std::string(kCannotReadSession)};
  }
}

}  // namespace varno::delivery
