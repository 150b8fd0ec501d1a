// The HTTP client's proxies as GLib's default resolver answers them, against a scripted resolver that this
// program makes the default before anything asks GLib for one.

#include <arpa/inet.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "shell/http/make_http_client.h"
#include "shell/http/proxy_lookup.h"
#include "shell/http/tests/test_peer.h"
#include "shell/runtime/first_of.h"
#include "shell/runtime/runtime.h"
#include "shell/runtime/sleep.h"
#include "shell/runtime/tests/run_to_end.h"

namespace varno::shell {
namespace {

using namespace std::chrono_literals;
using testing::TestPeer;
using Clock = std::chrono::steady_clock;

// What the scripted resolver does for the addresses under a prefix.
struct Script {
  // stall: answers only the cancel; ignore: never answers, heeds no cancel and keeps the lookup for ever.
  enum class Kind { answer, fail, stall, ignore };
  Kind kind = Kind::answer;
  std::vector<std::string> answer;
};

// The scripts, and what the resolver was asked. Lookups come on the client's lookup thread.
class Scripts {
 public:
  static Scripts& shared() {
    static Scripts scripts;
    return scripts;
  }

  void set(std::string prefix, Script script) {
    std::lock_guard lock(mutex_);
    scripts_[std::move(prefix)] = std::move(script);
  }
  void reset() {
    std::lock_guard lock(mutex_);
    scripts_.clear();
    asked_.clear();
    cancelled_ = 0;
  }
  // The longest prefix's script; "direct://" for an address none covers.
  Script take(const std::string& url) {
    std::lock_guard lock(mutex_);
    asked_.push_back(url);
    Script found{.answer = {"direct://"}};
    std::size_t matched = 0;
    for (const auto& [prefix, script] : scripts_) {
      if (url.starts_with(prefix) && prefix.size() >= matched) {
        found = script;
        matched = prefix.size();
      }
    }
    return found;
  }
  void note_cancelled() {
    std::lock_guard lock(mutex_);
    ++cancelled_;
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  int cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }
  void keep(GTask* task) {
    std::lock_guard lock(mutex_);
    kept_.push_back(task);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Script> scripts_;
  std::vector<std::string> asked_;
  int cancelled_ = 0;
  std::vector<GTask*> kept_;  // never let go, not even by `reset`
};

struct ScriptedResolver {
  GObject parent;
};
struct ScriptedResolverClass {
  GObjectClass parent_class;
};

void scripted_resolver_interface_init(GProxyResolverInterface* interface);

G_DEFINE_TYPE_WITH_CODE(ScriptedResolver, scripted_resolver, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_PROXY_RESOLVER, scripted_resolver_interface_init))

void scripted_resolver_init(ScriptedResolver*) {}
void scripted_resolver_class_init(ScriptedResolverClass*) {}

gboolean scripted_is_supported(GProxyResolver*) { return TRUE; }

gchar** scripted_lookup(GProxyResolver*, const gchar*, GCancellable*, GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "The client asks asynchronously");
  return nullptr;
}

// A stalled lookup ends only when it is cancelled.
void end_stalled(GCancellable*, gpointer task) {
  Scripts::shared().note_cancelled();
  g_task_return_new_error(G_TASK(task), G_IO_ERROR, G_IO_ERROR_CANCELLED, "Cancelled");
}

void scripted_lookup_async(GProxyResolver* resolver, const gchar* uri, GCancellable* cancellable,
                           GAsyncReadyCallback callback, gpointer user_data) {
  GTask* task = g_task_new(resolver, cancellable, callback, user_data);
  const Script script = Scripts::shared().take(uri);
  switch (script.kind) {
    case Script::Kind::answer: {
      std::vector<const char*> entries;
      for (const auto& entry : script.answer) entries.push_back(entry.c_str());
      entries.push_back(nullptr);
      g_task_return_pointer(task, g_strdupv(const_cast<gchar**>(entries.data())),
                            reinterpret_cast<GDestroyNotify>(g_strfreev));
      break;
    }
    case Script::Kind::fail:
      g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "The scripted resolver failed");
      break;
    case Script::Kind::stall:
      g_cancellable_connect(cancellable, G_CALLBACK(end_stalled), g_object_ref(task), g_object_unref);
      break;
    case Script::Kind::ignore:
      Scripts::shared().keep(G_TASK(g_object_ref(task)));
      break;
  }
  g_object_unref(task);
}

gchar** scripted_lookup_finish(GProxyResolver*, GAsyncResult* result, GError** error) {
  return static_cast<gchar**>(g_task_propagate_pointer(G_TASK(result), error));
}

void scripted_resolver_interface_init(GProxyResolverInterface* interface) {
  interface->is_supported = scripted_is_supported;
  interface->lookup = scripted_lookup;
  interface->lookup_async = scripted_lookup_async;
  interface->lookup_finish = scripted_lookup_finish;
}

std::string proxy_url(const char* scheme, const TestPeer& proxy) {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(proxy.port());
}

class ProxyResolverTest : public ::testing::Test {
 protected:
  void SetUp() override { Scripts::shared().reset(); }
  void TearDown() override {
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"}) unsetenv(name);
  }

  Result<HttpReply> fetch(HttpRequest request) {
    return testing::run_to_end(runtime, client->fetch(std::move(request)));
  }

  Runtime runtime{2, 1};
  std::unique_ptr<HttpClient> client = make_http_client();
};

TEST_F(ProxyResolverTest, TheResolversAnswerForEachAddressIsTheOnlyWordOnProxies) {
  TestPeer secure(TestPeer::Kind::https);
  TestPeer plain(TestPeer::Kind::http);
  // The environment names another proxy and exempts loopback: libcurl must heed neither.
  TestPeer elsewhere(TestPeer::Kind::proxy);
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy"})
    setenv(name, proxy_url("http", elsewhere).c_str(), 1);

  auto direct = fetch({.url = secure.url("/echo")});
  ASSERT_TRUE(direct.ok()) << direct.error();
  EXPECT_EQ(direct->head.status, 200);

  setenv("no_proxy", "127.0.0.1", 1);
  struct Route {
    std::string url;
    // What the proxy sees of it: HTTPS goes through CONNECT, so the proxy learns where to, never the request
    // and its cookie.
    std::vector<std::string> seen;
  };
  const std::vector<Route> routes{{secure.url("/echo"), {"connect", "127.0.0.1:" + std::to_string(secure.port())}},
                                  {plain.url("/echo"), {"forward", plain.url("/echo")}}};
  // An HTTPS proxy is reached over TLS with the client's roots. The first entry is one libcurl cannot use.
  const std::vector<std::pair<TestPeer::Kind, const char*>> proxies{{TestPeer::Kind::proxy, "http"},
                                                                    {TestPeer::Kind::https_proxy, "https"}};
  for (const auto& [kind, scheme] : proxies) {
    SCOPED_TRACE(scheme);
    TestPeer proxy(kind);
    for (const auto& route : routes)
      Scripts::shared().set(route.url, {.answer = {"socks4://127.0.0.1:1", proxy_url(scheme, proxy)}});
    for (const auto& [url, seen] : routes) {
      auto reply = fetch({.url = url, .headers = {{"Cookie", "session=secret"}}});
      ASSERT_TRUE(reply.ok()) << reply.error();
      EXPECT_TRUE(reply->body.starts_with("GET /echo HTTP/1.1\r\n")) << reply->body;
      auto event = proxy.next_event();
      ASSERT_TRUE(event);
      EXPECT_EQ(event->words, seen);
    }
  }

  EXPECT_EQ(elsewhere.next_event(300ms), std::nullopt);
  const std::string& to_secure = routes[0].url;
  const std::string& to_plain = routes[1].url;
  EXPECT_EQ(Scripts::shared().asked(), (std::vector<std::string>{to_secure, to_secure, to_plain, to_secure, to_plain}));
}

// A loopback port that nothing listens on.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST_F(ProxyResolverTest, AProxyThatCannotBeReachedGivesWayToTheAnswersNextEntry) {
  TestPeer secure(TestPeer::Kind::https);
  TestPeer plain(TestPeer::Kind::http);
  TestPeer proxy(TestPeer::Kind::proxy);
  const std::string dead = "http://127.0.0.1:" + std::to_string(closed_port());
  const std::string unknown = "http://proxy.invalid:3128";
  struct Case {
    std::vector<std::string> answer;
    bool proxied;  // whether the live proxy carries it; else it goes direct
  };
  const std::vector<Case> cases{
      {{dead, "direct://"}, false},
      {{unknown, "socks4://127.0.0.1:1", "direct://"}, false},
      {{dead, unknown, proxy_url("http", proxy)}, true},
  };
  for (const auto& [answer, proxied] : cases) {
    SCOPED_TRACE(answer.front() + " " + answer.back());
    for (const TestPeer* peer : {&secure, &plain}) {
      Scripts::shared().set(peer->url(""), {.answer = answer});
      auto reply = fetch({.url = peer->url("/echo"), .total_timeout = 20s});
      ASSERT_TRUE(reply.ok()) << reply.error();
      EXPECT_TRUE(reply->body.starts_with("GET /echo HTTP/1.1\r\n")) << reply->body;
      // The stream's way: the head through the same fallback.
      auto stream = testing::run_to_end(runtime, client->open({.url = peer->url("/pieces"), .head_timeout = 20s}));
      ASSERT_TRUE(stream.ok()) << stream.error();
      EXPECT_EQ((*stream)->head().status, 200);
      stream->reset();
      if (proxied) {
        EXPECT_TRUE(proxy.next_event());
        EXPECT_TRUE(proxy.next_event());
      }
    }
  }
  EXPECT_EQ(proxy.next_event(300ms), std::nullopt);
}

TEST_F(ProxyResolverTest, AFailureOfTheServiceBehindAReachedProxyStaysAFailure) {
  TestPeer plain(TestPeer::Kind::http);
  TestPeer first(TestPeer::Kind::proxy);
  TestPeer second(TestPeer::Kind::proxy);
  Scripts::shared().set(plain.url(""), {.answer = {proxy_url("http", first), proxy_url("http", second), "direct://"}});
  // The service breaks off its reply; so it would, whichever way it was reached.
  auto reply = fetch({.url = plain.url("/cut-length")});
  EXPECT_FALSE(reply.ok());
  EXPECT_TRUE(first.next_event());
  EXPECT_EQ(second.next_event(300ms), std::nullopt);
}

TEST_F(ProxyResolverTest, ARequestWithoutAUsableAnswerFailsWithoutGoingDirect) {
  TestPeer peer(TestPeer::Kind::https);
  const std::vector<Script> scripts{
      {.answer = {"socks4://127.0.0.1:1", "socks4a://127.0.0.1:1"}},
      {.answer = {"use-proxy:"}},
      {.answer = {}},
      {.kind = Script::Kind::fail},
  };
  for (const auto& script : scripts) {
    Scripts::shared().set(peer.url(""), script);
    auto reply = fetch({.url = peer.url("/silent")});
    EXPECT_FALSE(reply.ok());
    auto stream = testing::run_to_end(runtime, client->open({.url = peer.url("/silent")}));
    EXPECT_FALSE(stream.ok());
  }
  EXPECT_EQ(peer.next_event(300ms), std::nullopt);
  Scripts::shared().set(peer.url(""), {.kind = Script::Kind::fail});
  EXPECT_EQ(fetch({.url = peer.url("/silent")}).error(), "Could not look up the proxy: The scripted resolver failed");
}

TEST_F(ProxyResolverTest, ALookupWithoutAnAnswerFailsTheRequestAtTheLimitAndIsCancelled) {
  TestPeer peer(TestPeer::Kind::https);
  Scripts::shared().set(peer.url(""), {.kind = Script::Kind::stall});
  const auto started = Clock::now();
  auto reply = fetch({.url = peer.url("/silent")});
  const auto took = Clock::now() - started;
  EXPECT_EQ(reply.error(), "No answer from the proxy resolver within 10 s");
  EXPECT_GE(took, http::kProxyLookupLimit);
  EXPECT_LT(took, http::kProxyLookupLimit + 2s);
  EXPECT_EQ(Scripts::shared().cancelled(), 1);
  EXPECT_EQ(peer.next_event(300ms), std::nullopt);
}

TEST_F(ProxyResolverTest, DroppingARequestCancelsItsLookup) {
  TestPeer peer(TestPeer::Kind::https);
  Scripts::shared().set(peer.url(""), {.kind = Script::Kind::stall});
  auto race = first_of(client->fetch({.url = peer.url("/silent")}), sleep_for(100ms));
  EXPECT_EQ(testing::run_to_end(runtime, std::move(race)).index(), 1u);
  EXPECT_EQ(Scripts::shared().cancelled(), 1);
}

bool within_5_s(const std::function<bool()>& condition) {
  const auto deadline = Clock::now() + 5s;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST_F(ProxyResolverTest, LookupsTheResolverKeepsForEverLeaveNothingRunningOnceTheirRequestsHaveGone) {
  constexpr std::size_t kRequests = 20;
  Scripts::shared().set("http://kept.example/", {.kind = Script::Kind::ignore});
  using Race = std::variant<Result<std::vector<std::string>>, std::monostate>;
  std::vector<std::future<Race>> races;
  for (std::size_t i = 0; i < kRequests; ++i) {
    auto outcome = std::make_shared<std::promise<Race>>();
    races.push_back(outcome->get_future());
    auto race = first_of(http::curl_proxies_for("http://kept.example/" + std::to_string(i)), sleep_for(500ms));
    runtime.spawn(testing::deliver(std::move(race), outcome));
  }
  ASSERT_TRUE(within_5_s([] { return Scripts::shared().asked().size() == kRequests; }));
  // One thread serves them all. A thread it starts bears its name until that thread names itself, so the count
  // is read once it has settled.
  EXPECT_TRUE(within_5_s([] { return testing::threads_named("varno-proxy") == 1; }));

  for (auto& race : races) EXPECT_EQ(testing::wait_guarded(race).index(), 1u);
  // The thread goes on while any request waits for the resolver: its end says that this side holds none of the
  // lookups the resolver keeps.
  EXPECT_TRUE(within_5_s([] { return testing::threads_named("varno-proxy") == 0; }));

  // A later lookup starts the thread again.
  auto later = testing::run_to_end(runtime, http::curl_proxies_for("http://answered.example/"));
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_EQ(*later, std::vector<std::string>{""});
  EXPECT_TRUE(within_5_s([] { return testing::threads_named("varno-proxy") == 0; }));
}

}  // namespace
}  // namespace varno::shell

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  varno::shell::testing::clear_proxy_variables();
  // Above the resolvers of GIO's modules, which implement the extension point as they load.
  g_io_extension_point_register(G_PROXY_RESOLVER_EXTENSION_POINT_NAME);
  g_io_extension_point_implement(G_PROXY_RESOLVER_EXTENSION_POINT_NAME, varno::shell::scripted_resolver_get_type(),
                                 "varno-scripted", 1000);
  return RUN_ALL_TESTS();
}
