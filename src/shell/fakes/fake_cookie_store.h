#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/cookies.h"

namespace varno::shell::fakes {

// An in-memory cookie store with the matching rules of RFC 6265: a cookie with a Domain is sent to that
// host and its subdomains (an IP address only to itself), Path matches by path segments, Secure cookies
// go to https only, and a cookie whose Max-Age is zero or less, or whose Expires lies in the past,
// deletes the stored one. Cookies for a URL come longest path first, then in the order they were stored.
class FakeCookieStore final : public CookieStore {
 public:
  // What read_cookies answers with, at once on the calling thread.
  Result<std::vector<Cookie>> cookies_for(const std::string& url);
  // Answers at once on the calling thread, or holds the read while reads are held.
  void read_cookies(const std::string& url, CookieAnswer answer) override;
  Result<void> set_cookie(Cookie cookie) override;

  // Every cookie as stored: domains lower-cased without a leading dot, the path "/" when none was given,
  // and a Max-Age turned into the Expires moment it names.
  std::vector<Cookie> all() const;
  // Every set_cookie call, accepted or not, in call order.
  std::vector<Cookie> set_calls() const;
  // The thread of every cookies_for and set_cookie call, in call order: the real store is the webview's,
  // which the program must not wait for on the thread that runs its tasks.
  std::vector<std::thread::id> call_threads() const;

  // From now on read_cookies calls wait, as the webview's do for its main thread, until answer_held_reads()
  // answers them with the store as it is then, on the thread that calls it.
  void hold_reads();
  std::size_t held_reads() const;
  // Waits until `n` reads are held; false when `limit` runs out first.
  bool wait_for_held_reads(std::size_t n, std::chrono::milliseconds limit) const;
  // Answers the reads held so far, in order; later ones are held again.
  void answer_held_reads();
  // Drops the held reads unanswered, as the webview's store does once its event loop has ended.
  void drop_held_reads();

  // Later reads (or writes) fail with `text` until succeed().
  void fail_reads_with(std::string text);
  void fail_writes_with(std::string text);
  void succeed();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable read_held_;
  std::vector<Cookie> cookies_;
  std::vector<Cookie> set_calls_;
  std::vector<std::thread::id> call_threads_;
  bool holding_ = false;
  std::vector<std::pair<std::string, CookieAnswer>> held_;
  std::optional<std::string> read_failure_;
  std::optional<std::string> write_failure_;
};

}  // namespace varno::shell::fakes
