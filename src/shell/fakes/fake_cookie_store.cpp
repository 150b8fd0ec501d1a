#include "shell/fakes/fake_cookie_store.h"

#include <algorithm>
#include <cctype>

#include "shell/messages.h"
#include "url/url.h"

namespace varno::shell::fakes {
namespace {

using Clock = std::chrono::system_clock;

std::string normal_domain(std::string domain) {
  if (domain.starts_with('.')) domain.erase(0, 1);
  std::transform(domain.begin(), domain.end(), domain.begin(), [](unsigned char c) { return std::tolower(c); });
  return domain;
}

bool is_ip_address(const std::string& host) {
  return host.find(':') != std::string::npos ||
         std::all_of(host.begin(), host.end(), [](unsigned char c) { return std::isdigit(c) || c == '.'; });
}

bool domain_matches(const std::string& domain, const std::string& host) {
  if (host == domain) return true;
  return !is_ip_address(host) && host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool path_matches(const std::string& cookie_path, const std::string& request_path) {
  if (request_path == cookie_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

std::optional<Clock::time_point> expiry(const Cookie& cookie) {
  if (cookie.max_age) return Clock::now() + std::chrono::seconds(*cookie.max_age);
  return cookie.expires;
}

bool expired(const Cookie& cookie) {
  const auto when = expiry(cookie);
  return when && *when <= Clock::now();
}

}  // namespace

Result<std::vector<Cookie>> FakeCookieStore::cookies_for(const std::string& url) {
  std::lock_guard lock(mutex_);
  call_threads_.push_back(std::this_thread::get_id());
  if (read_failure_) return Error{*read_failure_};
  const auto parts = url::parse(url);
  if (!parts || parts->host.empty()) return Error{"Cannot read the cookies of " + url};
  const std::string path = parts->path.empty() ? "/" : parts->path;
  const bool secure = parts->scheme == "https" || parts->scheme == "wss";

  std::vector<Cookie> sent;
  for (const Cookie& cookie : cookies_) {
    if (expired(cookie) || (cookie.secure && !secure)) continue;
    if (domain_matches(*cookie.domain, parts->host) && path_matches(*cookie.path, path)) sent.push_back(cookie);
  }
  std::stable_sort(sent.begin(), sent.end(),
                   [](const Cookie& a, const Cookie& b) { return a.path->size() > b.path->size(); });
  return sent;
}

void FakeCookieStore::read_cookies(const std::string& url, CookieAnswer answer) {
  {
    std::lock_guard lock(mutex_);
    if (holding_) {
      held_.emplace_back(url, std::move(answer));
      read_held_.notify_all();
      return;
    }
  }
  answer(cookies_for(url));
}

void FakeCookieStore::hold_reads() {
  std::lock_guard lock(mutex_);
  holding_ = true;
}

std::size_t FakeCookieStore::held_reads() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

bool FakeCookieStore::wait_for_held_reads(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return read_held_.wait_for(lock, limit, [&] { return held_.size() >= n; });
}

void FakeCookieStore::answer_held_reads() {
  std::vector<std::pair<std::string, CookieAnswer>> held;
  {
    std::lock_guard lock(mutex_);
    held.swap(held_);
  }
  for (auto& [url, answer] : held) answer(cookies_for(url));
}

void FakeCookieStore::drop_held_reads() {
  std::vector<std::pair<std::string, CookieAnswer>> held;
  {
    std::lock_guard lock(mutex_);
    held.swap(held_);
  }
}

Result<void> FakeCookieStore::set_cookie(Cookie cookie) {
  std::lock_guard lock(mutex_);
  call_threads_.push_back(std::this_thread::get_id());
  set_calls_.push_back(cookie);
  if (write_failure_) return Error{*write_failure_};
  if (!cookie.domain || normal_domain(*cookie.domain).empty()) return Error{std::string(kCookieWithoutDomain)};
  cookie.domain = normal_domain(*cookie.domain);
  if (!cookie.path || cookie.path->empty()) cookie.path = "/";
  // Max-Age is relative to now; keep the moment it names so later reads can tell.
  if (cookie.max_age) {
    cookie.expires = std::chrono::time_point_cast<Clock::duration>(*expiry(cookie));
    cookie.max_age.reset();
  }

  auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& stored) {
    return stored.name == cookie.name && stored.domain == cookie.domain && stored.path == cookie.path;
  });
  if (expired(cookie)) {
    if (same != cookies_.end()) cookies_.erase(same);
  } else if (same != cookies_.end()) {
    *same = std::move(cookie);
  } else {
    cookies_.push_back(std::move(cookie));
  }
  return {};
}

std::vector<Cookie> FakeCookieStore::all() const {
  std::lock_guard lock(mutex_);
  return cookies_;
}

std::vector<Cookie> FakeCookieStore::set_calls() const {
  std::lock_guard lock(mutex_);
  return set_calls_;
}

std::vector<std::thread::id> FakeCookieStore::call_threads() const {
  std::lock_guard lock(mutex_);
  return call_threads_;
}

void FakeCookieStore::fail_reads_with(std::string text) {
  std::lock_guard lock(mutex_);
  read_failure_ = std::move(text);
}

void FakeCookieStore::fail_writes_with(std::string text) {
  std::lock_guard lock(mutex_);
  write_failure_ = std::move(text);
}

void FakeCookieStore::succeed() {
  std::lock_guard lock(mutex_);
  read_failure_.reset();
  write_failure_.reset();
}

}  // namespace varno::shell::fakes
