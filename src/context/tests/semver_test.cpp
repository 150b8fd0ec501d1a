/*
 * Checks that version texts are parsed strictly, written back unchanged and ordered by precedence.
 * Parsing gives an optional, so the tests assert that it holds a value before they read or compare
 * it.
 */
#include "context/semver.h"

#include <gtest/gtest.h>

namespace varno::context {
namespace {

TEST(SemVer, ParsesTheProgramVersionAndWritesItBack) {
  auto v = parse_semver("0.4.2");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 4u);
  EXPECT_EQ(v->patch, 2u);
  EXPECT_TRUE(v->pre_release.empty());
  EXPECT_TRUE(v->build.empty());
  EXPECT_EQ(to_string(*v), "0.4.2");
}

TEST(SemVer, KeepsPreReleaseAndBuildParts) {
  auto v = parse_semver("1.20.3-rc.1+build.7");
  ASSERT_TRUE(v);
  // Identifiers are split at the dots and kept as text, even numeric ones such as "1".
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"build", "7"}));
  EXPECT_EQ(to_string(*v), "1.20.3-rc.1+build.7");
}

// Leading zeros are refused in the core numbers and in numeric pre-release parts ("0.4.2-01"). The
// last text starts with 2^64, one more than an unsigned 64-bit number can hold.
TEST(SemVer, RefusesMalformedTexts) {
  for (const char* text : {"", "0.4", "0.4.2.1", "01.4.2", "0.4.x", "0.4.2-", "0.4.2-01", "0.4.2+", "0.4.2-a..b",
                           "0.4.2 ", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_semver(text)) << text;
  }
}

TEST(SemVer, OrdersByPrecedence) {
  // Each is lower than the next, as the semantic-versioning text lists them, plus numbers past one digit.
  const char* ascending[] = {"0.4.2",       "0.4.3-alpha",      "0.4.3-alpha.1", "0.4.3-alpha.beta",
                             "0.4.3-beta",  "0.4.3-beta.2",     "0.4.3-beta.11", "0.4.3-rc.1",
                             "0.4.3",       "0.4.10",           "0.10.0",        "1.0.0",
                             "2.0.0",       "10.0.0"};
  // Neighbours are compared in both directions. "0.4.3-beta.2" before "0.4.3-beta.11" shows
  // numeric parts compared as numbers, since as text "11" would come first.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto lower = parse_semver(ascending[i]);
    auto higher = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(lower && higher) << ascending[i];
    EXPECT_TRUE(compare_precedence(*lower, *higher) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_precedence(*higher, *lower) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
}

// Equal precedence does not mean equal text: versions that differ only in build metadata compare
// as 0.
TEST(SemVer, BuildMetadataDoesNotCount) {
  auto a = parse_semver("0.4.3+build.1");
  auto b = parse_semver("0.4.3+build.2");
  auto plain = parse_semver("0.4.3");
  ASSERT_TRUE(a && b && plain);
  EXPECT_TRUE(compare_precedence(*a, *b) == 0);
  EXPECT_TRUE(compare_precedence(*a, *plain) == 0);
}

}  // namespace
}  // namespace varno::context
