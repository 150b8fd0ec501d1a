#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varno::context {

// A semantic version (major.minor.patch[-pre][+build]).
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Strict semantic-versioning parse; nothing for a malformed text.
std::optional<SemVer> parse_semver(std::string_view text);

// The text form: "0.4.2", with "-pre" and "+build" appended when present.
std::string to_string(const SemVer& version);

// Semantic-versioning precedence: the numbers, then the pre-release (a version without one ranks higher);
// build metadata plays no part, so "1.0.0+a" and "1.0.0+b" are equivalent.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace varno::context
