#include "shell/internal/navigation_policy.h"

#include <gtest/gtest.h>

namespace varno::shell {
namespace {

TEST(NavigationPolicy, AsksBeforeAStartUnlessItMayBeAFramesLoadOfAnAddress) {
  struct Case {
    const char* url;
    const char* method;
    bool user_gesture;
    std::optional<NavigationSource> asked;  // nothing: goes on unasked for now
  };
  for (const auto& c : std::initializer_list<Case>{
           {"https://elsewhere.example/a", "GET", true, NavigationSource::user},
           {"mailto:ann@varno.example", "", true, NavigationSource::user},
           {"https://elsewhere.example/a", "POST", true, NavigationSource::user},
           {"https://elsewhere.example/a", "GET", false, std::nullopt},
           {"http://127.0.0.1:8080/x", "GET", false, std::nullopt},
           {"https://elsewhere.example/a", "POST", false, NavigationSource::unknown},
           {"mailto:ann@varno.example", "", false, NavigationSource::unknown},
           {"ftp://files.varno.example/a", "GET", false, NavigationSource::unknown},
           {"file:///etc/passwd", "GET", false, NavigationSource::unknown},
           {"data:text/html,hello", "GET", false, NavigationSource::unknown},
           {"varno://varno.localhost/settings.html", "GET", false, NavigationSource::unknown},
           {"not a url", "GET", false, NavigationSource::unknown},
           {"about:blank", "GET", true, std::nullopt},
           {"about:srcdoc", "GET", false, std::nullopt},
       }) {
    std::optional<Navigation> expected;
    if (c.asked) expected = Navigation{.url = c.url, .source = *c.asked};
    EXPECT_EQ(navigation_to_ask(c.url, c.method, c.user_gesture), expected)
        << c.url << " " << c.method << (c.user_gesture ? " by the user" : "");
  }
}

}  // namespace
}  // namespace varno::shell
