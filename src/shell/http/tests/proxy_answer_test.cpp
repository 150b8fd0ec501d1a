#include "shell/http/proxy_answer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varno::shell::http {
namespace {

using Answer = std::vector<std::string_view>;

TEST(CurlProxyFromAnswer, TakesTheFirstEntryLibcurlCanUseInItsSpelling) {
  struct Case {
    Answer answer;
    std::optional<std::string> proxy;
  };
  const std::vector<Case> cases{
      {{"direct://"}, ""},
      {{"DIRECT://"}, ""},
      {{"http://127.0.0.1:3128"}, "http://127.0.0.1:3128"},
      {{"HTTP://proxy.example:3128"}, "http://proxy.example:3128"},
      {{"https://proxy.example:8443"}, "https://proxy.example:8443"},
      {{"http://[::1]:3128"}, "http://[::1]:3128"},
      {{"http://user:p%40ss@proxy.example:3128"}, "http://user:p%40ss@proxy.example:3128"},
      // As the proxy variables are often written; a path means nothing to a proxy.
      {{"http://proxy.example:3128/"}, "http://proxy.example:3128"},
      // GLib's expansion of a SOCKS setting; the proxy resolves the host name, as with GLib's own client.
      {{"socks5://s.example:1080", "socks4a://s.example:1080", "socks4://s.example:1080"}, "socks5h://s.example:1080"},
      // The first usable entry wins, whatever follows.
      {{"socks4://s.example:1080", "http://b.example:2"}, "http://b.example:2"},
      {{"direct://", "http://b.example:2"}, ""},
      {{"use-proxy:", "ftp://f.example:21", "direct://"}, ""},
      // Nothing libcurl can use: the request is to fail, never to go direct.
      {{}, std::nullopt},
      {{"socks4a://s.example:1080", "socks4://s.example:1080"}, std::nullopt},
      {{"use-proxy:"}, std::nullopt},
      {{"ftp://f.example:21"}, std::nullopt},
      {{"pac+http://wpad.example/wpad.dat"}, std::nullopt},
      {{"proxy.example:3128"}, std::nullopt},
      {{"http://"}, std::nullopt},
      {{"http:///path"}, std::nullopt},
      {{"http://a b:1"}, std::nullopt},
      {{"http://a:1?x=1"}, std::nullopt},
      {{"http://a:1\r\nX-Injected: 1"}, std::nullopt},
      {{"http://pr\xc3\xb6xy:1"}, std::nullopt},
      {{"direct://elsewhere"}, std::nullopt},
  };
  for (const auto& [answer, proxy] : cases) {
    std::string shown;
    for (const auto entry : answer) shown += std::string(entry) + " ";
    EXPECT_EQ(curl_proxy_from_answer(answer), proxy) << shown;
  }
}

TEST(CurlProxyFromAnswer, LooksNoFurtherThanItsCaps) {
  const std::string longest = "http://" + std::string(kAnswerEntryBytes - 7, 'a');
  EXPECT_EQ(curl_proxy_from_answer({longest}), longest);
  const std::string too_long = longest + "a";
  EXPECT_EQ(curl_proxy_from_answer({too_long}), std::nullopt);

  Answer answer(kAnswerEntries - 1, "socks4://s.example:1080");
  answer.push_back("http://last.example:1");
  EXPECT_EQ(curl_proxy_from_answer(answer), "http://last.example:1");
  answer.insert(answer.begin(), "socks4://s.example:1080");
  EXPECT_EQ(curl_proxy_from_answer(answer), std::nullopt);
}

}  // namespace
}  // namespace varno::shell::http
