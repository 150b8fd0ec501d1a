#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/cookies.h"

namespace varno::shell::fakes {

// An in-memory cookie store with the matching rules of RFC 6265: a cookie with a Domain is sent to that
// host and its subdomains (an IP address only to itself), Path matches by path segments, Secure cookies
// go to https only, and a cookie whose Max-Age is zero or less, or whose Expires lies in the past,
// deletes the stored one. Cookies for a URL come longest path first, then in the order they were stored.
class FakeCookieStore final : public CookieStore {
 public:
  Result<std::vector<Cookie>> cookies_for(const std::string& url) override;
  Result<void> set_cookie(Cookie cookie) override;

  // Every cookie as stored: domains lower-cased without a leading dot, the path "/" when none was given,
  // and a Max-Age turned into the Expires moment it names.
  std::vector<Cookie> all() const;
  // Every set_cookie call, accepted or not, in call order.
  std::vector<Cookie> set_calls() const;
  // The thread of every cookies_for and set_cookie call, in call order: the real store is the webview's,
  // which the program must not wait for on the thread that runs its tasks.
  std::vector<std::thread::id> call_threads() const;

  // Later reads (or writes) fail with `text` until succeed().
  void fail_reads_with(std::string text);
  void fail_writes_with(std::string text);
  void succeed();

 private:
  mutable std::mutex mutex_;
  std::vector<Cookie> cookies_;
  std::vector<Cookie> set_calls_;
  std::vector<std::thread::id> call_threads_;
  std::optional<std::string> read_failure_;
  std::optional<std::string> write_failure_;
};

}  // namespace varno::shell::fakes
