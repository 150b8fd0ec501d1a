/*
 * Reads, orders and prints semantic versions. Parsing peels the text from the back, first the
 * build part, then the pre-release, then the three numbers, and any bad piece makes the whole
 * result empty. Ordering leans on that strictness: numeric pre-release identifiers are compared as
 * text, which holds only while they carry no leading zeros. Printing puts the same pieces back in
 * the same order.
 */
#include "context/semver.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace varno::context {
namespace {

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Empty text counts as not numeric, so parse_number rejects an empty part such as the middle of
// "1..3".
bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

// A numeric part: digits only, no leading zero, fits 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  // A lone "0" passes, "01" does not.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars reports a value above 18446744073709551615 as an error, so an oversized number is
  // refused, not wrapped.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Dot-separated identifiers; pre-release numeric identifiers may not have leading zeros.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool pre_release) {
  std::vector<std::string> out;
  while (true) {
    auto dot = s.find('.');
    auto ident = s.substr(0, dot);
    // Catches empty text, a doubled dot and a trailing dot: "a." leaves an empty rest for the next
    // round.
    if (ident.empty()) return std::nullopt;
    for (char c : ident)
      if (!is_ident_char(c)) return std::nullopt;
    // "01" fails in a pre-release but is kept in a build part; "0a" passes in both because it is
    // not all digits.
    if (pre_release && all_digits(ident) && ident.size() > 1 && ident[0] == '0') return std::nullopt;
    out.emplace_back(ident);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The build part goes first because it may hold hyphens: in "1.0.0+a-b" the dash must not start
  // a pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = parse_identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = parse_number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }
  return v;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // true ranks above false, so "1.0.0" comes after "1.0.0-rc"; two versions without a pre-release
  // are equal.
  if (a.pre_release.empty() || b.pre_release.empty()) return a.pre_release.empty() <=> b.pre_release.empty();
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool x_numeric = all_digits(x);
    const bool y_numeric = all_digits(y);
    // Numeric identifiers rank below alphanumeric ones; numbers compare by value (no leading zeros, so
    // by length first).
    if (x_numeric != y_numeric) return y_numeric <=> x_numeric;
    // Pre-release numbers have no 64-bit limit, so they are never converted: "9" ranks below "10"
    // by length alone.
    if (x_numeric && x.size() != y.size()) return x.size() <=> y.size();
    if (auto c = x.compare(y) <=> 0; c != 0) return c;
  }
  // With all shared identifiers equal, the longer list wins: "alpha" ranks below "alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

std::string to_string(const SemVer& v) {
  std::string out = std::to_string(v.major) + '.' + std::to_string(v.minor) + '.' + std::to_string(v.patch);
  auto append = [&out](char lead, const std::vector<std::string>& idents) {
    for (std::size_t i = 0; i < idents.size(); ++i) {
      // The lead character stands before the first identifier only, so an empty list adds nothing.
      out += i == 0 ? lead : '.';
      out += idents[i];
    }
  };
  append('-', v.pre_release);
  append('+', v.build);
  return out;
}

}  // namespace varno::context
