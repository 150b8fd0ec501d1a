#include "shell/http/proxy_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace varno::shell::http {
namespace {

using Answer = std::vector<std::string_view>;

using Proxies = std::vector<std::string>;

TEST(CurlProxiesFromAnswer, KeepsEveryEntryLibcurlCanUseInItsSpellingInTheAnswersOrder) {
  struct Case {
    Answer answer;
    Proxies proxies;
  };
  const std::vector<Case> cases{
      {{"direct://"}, {""}},
      {{"DIRECT://"}, {""}},
      {{"http://127.0.0.1:3128"}, {"http://127.0.0.1:3128"}},
      {{"HTTP://proxy.example:3128"}, {"http://proxy.example:3128"}},
      {{"https://proxy.example:8443"}, {"https://proxy.example:8443"}},
      {{"http://[::1]:3128"}, {"http://[::1]:3128"}},
      {{"http://user:p%40ss@proxy.example:3128"}, {"http://user:p%40ss@proxy.example:3128"}},
      // As the proxy variables are often written; a path means nothing to a proxy.
      {{"http://proxy.example:3128/"}, {"http://proxy.example:3128"}},
      // GLib's expansion of a SOCKS setting; the proxy resolves the host name, as with GLib's own client.
      {{"socks5://s.example:1080", "socks4a://s.example:1080", "socks4://s.example:1080"}, {"socks5h://s.example:1080"}},
      // A proxy script's list: each is tried in turn, as the web view does.
      {{"http://a.example:3128", "direct://"}, {"http://a.example:3128", ""}},
      {{"direct://", "http://b.example:2"}, {"", "http://b.example:2"}},
      {{"socks4://s.example:1080", "http://b.example:2", "https://c.example:3", "socks5://d.example:4"},
       {"http://b.example:2", "https://c.example:3", "socks5h://d.example:4"}},
      {{"use-proxy:", "ftp://f.example:21", "direct://"}, {""}},
      // Nothing libcurl can use: the request is to fail, never to go direct.
      {{}, {}},
      {{"socks4a://s.example:1080", "socks4://s.example:1080"}, {}},
      {{"use-proxy:"}, {}},
      {{"ftp://f.example:21"}, {}},
      {{"pac+http://wpad.example/wpad.dat"}, {}},
      {{"proxy.example:3128"}, {}},
      {{"http://"}, {}},
      {{"http:///path"}, {}},
      {{"http://a b:1"}, {}},
      {{"http://a:1?x=1"}, {}},
      {{"http://a:1\r\nX-Injected: 1"}, {}},
      {{"http://pr\xc3\xb6xy:1"}, {}},
      {{"direct://elsewhere"}, {}},
  };
  for (const auto& [answer, proxies] : cases) {
    std::string shown;
    for (const auto entry : answer) shown += std::string(entry) + " ";
    EXPECT_EQ(curl_proxies_from_answer(answer), proxies) << shown;
  }
}

TEST(CurlProxiesFromAnswer, LooksNoFurtherThanItsCaps) {
  const std::string longest = "http://" + std::string(kAnswerEntryBytes - 7, 'a');
  EXPECT_EQ(curl_proxies_from_answer({longest}), Proxies{longest});
  const std::string too_long = longest + "a";
  EXPECT_EQ(curl_proxies_from_answer({too_long, "direct://"}), Proxies{""});

  Answer answer(kAnswerEntries - 1, "socks4://s.example:1080");
  answer.push_back("http://last.example:1");
  EXPECT_EQ(curl_proxies_from_answer(answer), Proxies{"http://last.example:1"});
  answer.insert(answer.begin(), "socks4://s.example:1080");
  EXPECT_EQ(curl_proxies_from_answer(answer), Proxies{});
}

}  // namespace
}  // namespace varno::shell::http
