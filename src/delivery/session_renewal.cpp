/*
 * Turns Set-Cookie values into cookies and puts the session's own into the window's store. Each
 * value is split into a name and value, then its attributes are applied one by one to the same
 * cookie, and the result is filtered by name and domain before it is stored. The attribute parsers
 * return nothing for input they cannot use, so a bad attribute costs only itself, while a bad
 * name-value pair ends the whole run. The coroutine at the end hands this blocking work to the
 * runtime's pool.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <limits>

#include "delivery/session_cookie.h"

namespace varno::delivery {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Returns a view into the caller's text, so the result is valid only as long as that text; a text
// of blanks alone becomes empty.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter because tolower is undefined for negative values, which a signed
           // char holds for bytes above 0x7F.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The delimiters of the cookie-date grammar: every byte that is no part of a date token.
bool is_date_delimiter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // The colon, 0x3A, falls in the gap between the first two ranges, so "08:49:37" stays one token
  // for read_time.
  return byte == 0x09 || (byte >= 0x20 && byte <= 0x2F) || (byte >= 0x3B && byte <= 0x40) ||
         (byte >= 0x5B && byte <= 0x60) || (byte >= 0x7B && byte <= 0x7E);
}

// Up to `most` leading digits (at least one) of the token, ignoring what follows them, as the grammar's
// "1*2DIGIT ( non-digit *OCTET )" forms allow.
std::optional<int> leading_number(std::string_view token, std::size_t least, std::size_t most, bool whole) {
  std::size_t digits = 0;
  while (digits < token.size() && is_digit(token[digits])) ++digits;
  // A run longer than `most` is refused, not cut: with a limit of 2, "1994" is no day and is left
  // for the year.
  if (digits < least || digits > most) return std::nullopt;
  if (whole && digits != token.size()) return std::nullopt;
  int value = 0;
  std::from_chars(token.data(), token.data() + digits, value);
  return value;
}

// hms-time = 1*2DIGIT ":" 1*2DIGIT ":" 1*2DIGIT ( non-digit *OCTET )
bool read_time(std::string_view token, int& hour, int& minute, int& second) {
  // The numbers are gathered here first, so a token that fails halfway leaves the caller's
  // variables untouched.
  std::array<int, 3> parts{};
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t digits = 0;
    while (digits < token.size() && is_digit(token[digits])) ++digits;
    // A third digit fails the token, so "008:49:37" is no time.
    if (digits < 1 || digits > 2) return false;
    std::from_chars(token.data(), token.data() + digits, parts[i]);
    token.remove_prefix(digits);
    if (i < 2) {
      if (token.empty() || token.front() != ':') return false;
      token.remove_prefix(1);
    } else if (!token.empty() && is_digit(token.front())) {
      return false;
    }
  }
  hour = parts[0];
  minute = parts[1];
  second = parts[2];
  return true;
}

// Only the first three letters count, so "November" gives 11 just as "nov" does; the result starts
// at 1 for January.
std::optional<unsigned> month_of(std::string_view token) {
  static constexpr std::array<std::string_view, 12> months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                              "jul", "aug", "sep", "oct", "nov", "dec"};
  if (token.size() < 3) return std::nullopt;
  for (unsigned i = 0; i < months.size(); ++i) {
    if (equals_ignoring_case(token.substr(0, 3), months[i])) return i + 1;
  }
  return std::nullopt;
}

// The cookie-date algorithm of RFC 6265: reads the dates of RFC 1123, RFC 850, asctime and their usual
// variants alike. Nothing when a part is missing or out of range.
std::optional<std::chrono::system_clock::time_point> parse_cookie_date(std::string_view text) {
  std::optional<int> hour, minute, second, day, year;
  std::optional<unsigned> month;
  std::size_t i = 0;
  // Each token goes to the first field still missing that can read it, tried as time, day, month,
  // year. In "Sun, 06 Nov 1994 08:49:37 GMT", "Sun" fits nothing and is dropped, "06" becomes the
  // day, "Nov" the month, "1994" the year, and the time follows; "GMT" finds every field filled.
  // The day is tried before the year, so of two short numbers the first is the day.
  while (i < text.size()) {
    while (i < text.size() && is_date_delimiter(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_date_delimiter(text[i])) ++i;
    const std::string_view token = text.substr(start, i - start);
    if (token.empty()) break;
    int h = 0, m = 0, s = 0;
    if (!hour && read_time(token, h, m, s)) {
      hour = h;
      minute = m;
      second = s;
    } else if (!day && (day = leading_number(token, 1, 2, false))) {
    } else if (!month && (month = month_of(token))) {
    } else if (!year) {
      // A token that is no year leaves the field empty, so a later one can still fill it.
      year = leading_number(token, 2, 4, false);
    }
  }
  // The hour stands for the minute and second too, as the three are set together.
  if (!hour || !day || !month || !year) return std::nullopt;
  // Two-digit years are widened before the range check: 94 becomes 1994 and 25 becomes 2025. A
  // year raised here is at least 1970, so the next line leaves it alone.
  if (*year >= 70 && *year <= 99) *year += 1900;
  if (*year >= 0 && *year <= 69) *year += 2000;
  if (*year < 1601 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(*month),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;  // 31 April, 29 February of a common year
  // The time is taken as UTC whatever zone the text names, since zone tokens are never read.
  const std::chrono::sys_seconds when = std::chrono::sys_days(date) + std::chrono::hours(*hour) +
                                        std::chrono::minutes(*minute) + std::chrono::seconds(*second);
  return shell::cookie_expiry(when);
}

// A leading "-" or digit and digits after it; a number too large for the type is clamped.
std::optional<std::int64_t> parse_max_age(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const bool negative = text.front() == '-';
  const std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
  std::int64_t value = 0;
  // The text is known to be all digits here, so the only error left is overflow. Clamping to the
  // maximum also keeps the negation below in range, as its negative fits the type where the
  // minimum could not be negated.
  if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc{}) {
    value = std::numeric_limits<std::int64_t>::max();
  }
  return negative ? -value : value;
}

std::optional<shell::SameSite> parse_same_site(std::string_view text) {
  if (equals_ignoring_case(text, "strict")) return shell::SameSite::strict;
  if (equals_ignoring_case(text, "lax")) return shell::SameSite::lax;
  if (equals_ignoring_case(text, "none")) return shell::SameSite::none;
  return std::nullopt;
}

// When an attribute is repeated, the last usable one wins: "Max-Age=60; Max-Age=x" keeps 60.
// Secure, HttpOnly and Partitioned count by their presence, whatever value they carry.
void apply_attribute(shell::Cookie& cookie, std::string_view name, std::string_view value) {
  if (equals_ignoring_case(name, "expires")) {
    if (auto when = parse_cookie_date(value)) cookie.expires = when;
  } else if (equals_ignoring_case(name, "max-age")) {
    if (auto seconds = parse_max_age(value)) cookie.max_age = seconds;
  } else if (equals_ignoring_case(name, "domain")) {
    // Unlike the attributes that ignore a bad value, an empty Domain also clears one set earlier,
    // so the cookie then gets the service host.
    cookie.domain = std::string(value);  // an empty one is no Domain
    if (value.empty()) cookie.domain.reset();
  } else if (equals_ignoring_case(name, "path")) {
    if (value.starts_with('/')) cookie.path = std::string(value);
  } else if (equals_ignoring_case(name, "secure")) {
    cookie.secure = true;
  } else if (equals_ignoring_case(name, "httponly")) {
    cookie.http_only = true;
  } else if (equals_ignoring_case(name, "samesite")) {
    if (auto same_site = parse_same_site(value)) cookie.same_site = same_site;
  } else if (equals_ignoring_case(name, "partitioned")) {
    cookie.partitioned = true;
  }
}

std::string lower_case(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool is_ip_address(std::string_view host) {
  return host.starts_with('[') ||
         std::all_of(host.begin(), host.end(), [](char c) { return is_digit(c) || c == '.'; });
}

// Whether a cookie with this Domain may be set by the host (RFC 6265 domain-matching): the host itself, or
// a host name under it.
bool host_may_set_domain(std::string_view host, std::string_view domain) {
  // One leading dot is dropped, so ".example.com" and "example.com" mean the same.
  const std::string cookie_domain = lower_case(domain.starts_with('.') ? domain.substr(1) : domain);
  const std::string request_host = lower_case(host);
  if (request_host == cookie_domain) return true;
  // The suffix must start at a label boundary. For "app.example.com" and "example.com" the
  // character at 15 - 11 - 1 = 3 is a dot, so it matches; "badexample.com" has a "d" at index 2
  // and does not. The size comparison comes first because it keeps that index from wrapping below
  // zero.
  return !cookie_domain.empty() && !is_ip_address(request_host) && request_host.size() > cookie_domain.size() &&
         request_host.ends_with(cookie_domain) && request_host[request_host.size() - cookie_domain.size() - 1] == '.';
}

}  // namespace

Result<shell::Cookie> parse_set_cookie(std::string_view value) {
  const std::size_t pair_end = value.find(';');
  const std::string_view pair = value.substr(0, pair_end);
  // Only the first "=" splits the pair, so "a=b=c" has the value "b=c".
  const std::size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return Error{std::string(kInvalidRenewedCookie)};
  shell::Cookie cookie;
  cookie.name = std::string(trim(pair.substr(0, equals)));
  cookie.value = std::string(trim(pair.substr(equals + 1)));
  // Checked after trimming, so a name of blanks alone is refused too, while an empty value is
  // accepted.
  if (cookie.name.empty()) return Error{std::string(kInvalidRenewedCookie)};

  std::string_view rest = pair_end == std::string_view::npos ? std::string_view{} : value.substr(pair_end + 1);
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    const std::string_view attribute = rest.substr(0, end);
    // The rest moves on before the attribute is read, so each pass shortens it and the loop ends.
    // An empty piece, as between two semicolons, gives an empty name that matches no attribute.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const std::size_t attribute_equals = attribute.find('=');
    const std::string_view name = trim(attribute.substr(0, attribute_equals));
    const std::string_view attribute_value =
        attribute_equals == std::string_view::npos ? std::string_view{} : trim(attribute.substr(attribute_equals + 1));
    apply_attribute(cookie, name, attribute_value);
  }
  return cookie;
}

Result<void> renew_session_cookie(shell::Window& window, std::string_view service_host,
                                  const std::vector<std::string>& set_cookie_values) {
  for (const std::string& value : set_cookie_values) {
    // Parsing comes before the name check, so a malformed value stops the run even if it was not
    // meant for the session.
    auto cookie = parse_set_cookie(value);
    if (!cookie) return Error{cookie.error()};
    if (!cookie->name.ends_with(kSessionCookieSuffix)) continue;
    if (!cookie->domain) {
      cookie->domain = std::string(service_host);
    } else if (!host_may_set_domain(service_host, *cookie->domain)) {
      continue;  // a browser would not store it either: the service cannot set another site's cookies
    }
    if (!window.cookies().set_cookie(std::move(cookie.value()))) return Error{std::string(kCannotRenewSession)};
  }
  return {};
}

shell::Task<Result<void>> renew_web_session(shell::Runtime& runtime, std::shared_ptr<shell::Window> window,
                                            std::string service_host, std::vector<std::string> set_cookie_values) {
  // The closure owns the window reference, the host and the values, because the work may outlive
  // the awaiting task and renew_session_cookie only borrows them.
  auto renew = [window = std::move(window), host = std::move(service_host),
                values = std::move(set_cookie_values)] { return renew_session_cookie(*window, host, values); };
  try {
    // Errors the renewal returns pass through unchanged; only an exception is turned into the
    // general message below.
    co_return co_await runtime.run_blocking(std::move(renew));
  } catch (...) {
    co_return Error{std::string(kCannotRenewSession)};
  }
}

}  // namespace varno::delivery
