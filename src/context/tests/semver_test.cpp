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
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"build", "7"}));
  EXPECT_EQ(to_string(*v), "1.20.3-rc.1+build.7");
}

TEST(SemVer, RefusesMalformedTexts) {
  for (const char* text : {"", "0.4", "0.4.2.1", "01.4.2", "0.4.x", "0.4.2-", "0.4.2-01", "0.4.2+", "0.4.2-a..b",
                           "0.4.2 ", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_semver(text)) << text;
  }
}

}  // namespace
}  // namespace varno::context
