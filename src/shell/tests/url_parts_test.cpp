/*
 * Covers splitting a URL into scheme, host and path, and deciding whether a URL names one of the
 * program's own local pages. The second question needs both the right scheme and exactly the right
 * host.
 */
#include "shell/internal/url_parts.h"

#include <gtest/gtest.h>

namespace varno::shell {
namespace {

TEST(SplitUrl, SchemeHostAndPath) {
  struct Case {
    std::string url, scheme, host, path;
  };
  // Scheme and host come back in lower case. User info, port, query, fragment and the brackets of
  // an IPv6 host are dropped. Without "//" the host is empty and the rest after the colon is the
  // path, as for mailto.
  const std::vector<Case> cases = {
      {"https://Varno.Example:8443/portal/x?y=1#z", "https", "varno.example", "/portal/x"},
      {"HTTP://user:pw@127.0.0.1:80", "http", "127.0.0.1", ""},
      {"http://[::1]:8080/a", "http", "::1", "/a"},
      {"varno://varno.localhost/index.html", "varno", "varno.localhost", "/index.html"},
      {"mailto:someone@varno.example", "mailto", "", "someone@varno.example"},
      {"ms-settings:notifications", "ms-settings", "", "notifications"},
  };
  for (const auto& c : cases) {
    auto parts = split_url(c.url);
    ASSERT_TRUE(parts) << c.url;
    EXPECT_EQ(parts->scheme, c.scheme) << c.url;
    EXPECT_EQ(parts->host, c.host) << c.url;
    EXPECT_EQ(parts->path, c.path) << c.url;
  }
  // A scheme has to begin with a letter, so "1http" is none; the other strings have no scheme at
  // all.
  for (std::string bad : {"", "/relative/path", "1http://x", "no scheme here"}) EXPECT_FALSE(split_url(bad)) << bad;
}

TEST(SplitUrl, LocalPagesAreTheAppSchemeAtTheLocalAssetHost) {
  EXPECT_TRUE(is_local_page_url("varno://varno.localhost/settings.html"));
  EXPECT_TRUE(is_local_page_url("VARNO://Varno.Localhost"));
  EXPECT_FALSE(is_local_page_url("https://varno.localhost/settings.html"));
  // The host must match as a whole; a longer name that merely begins with it is a different host.
  EXPECT_FALSE(is_local_page_url("varno://varno.localhost.example/"));
  // What stands before the @ is user info, so the host here is "elsewhere".
  EXPECT_FALSE(is_local_page_url("varno://evil@elsewhere/"));
  EXPECT_FALSE(is_local_page_url(""));
}

}  // namespace
}  // namespace varno::shell
