/*
 * Checks that Set-Cookie values are parsed into cookies and that renewed session cookies reach a
 * window's cookie store. Parsing is tested on its own, with a table of values and the whole cookie
 * expected from each. The renewal tests then pass lists of values through renew_session_cookie
 * into a fake window, and look both at the writes the store was asked for and at the header built
 * from its cookies for the stream address. The last test sends the same work through the runtime,
 * where the thread that writes matters too.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "delivery/session_cookie.h"
#include "shell/fakes/fake_window.h"
#include "shell/runtime/runtime.h"
#include "shell/runtime/tests/run_to_end.h"

namespace varno::delivery {
namespace {

using shell::Cookie;
using shell::SameSite;
using shell::fakes::FakeWindow;
using namespace std::chrono;

constexpr std::string_view kHost = "app.varno.example";
// An https address on kHost, so cookies stored for that host, Secure ones included, can be among
// those the store returns for it.
const std::string kStream = "https://app.varno.example/api/v1/notifications/desktop-stream";

// 2015-10-21 07:28:00 UTC
const system_clock::time_point kDate = sys_days(year(2015) / October / 21) + hours(7) + minutes(28);
// 2262-04-11 23:47:16 UTC and 1677-09-21 00:12:44 UTC, the clock's last and first whole seconds
const system_clock::time_point kLastSecond = floor<seconds>(system_clock::time_point::max());
// Rounded up where the line above rounds down: min() lies between two whole seconds, and the
// earlier of them is outside the clock's range.
const system_clock::time_point kFirstSecond = ceil<seconds>(system_clock::time_point::min());

TEST(SetCookie, ParsesNameValueAndAttributes) {
  struct Case {
    std::string value;
    Cookie cookie;
  };
  // In these cases a bad attribute does not fail the cookie, but its effect on an earlier one
  // differs: SameSite=bogus leaves the Lax before it, while an empty Domain clears x.example.
  // Values out of range are clamped, so the overlong Max-Age becomes INT64_MAX and the year 1609
  // the first second; the year 1600 is ignored instead. Two-digit years 15 and 69 mean 2015 and
  // 2069. The weekday is not checked against the date: 1 January 2069 is no Sunday.
  const std::vector<Case> cases = {
      {"a=b", {.name = "a", .value = "b"}},
      {" a \t= \"b c\" ", {.name = "a", .value = "\"b c\""}},
      {"a=", {.name = "a", .value = ""}},
      {"a=b=c%20d", {.name = "a", .value = "b=c%20d"}},
      {"a=b; Path=/x; Domain=.Example.COM; Secure; HttpOnly; SameSite=Strict; Partitioned",
       {.name = "a", .value = "b", .domain = ".Example.COM", .path = "/x", .secure = true, .http_only = true,
        .same_site = SameSite::strict, .partitioned = true}},
      {"a=b;path=/;SECURE=yes;httponly;samesite=lax",
       {.name = "a", .value = "b", .path = "/", .secure = true, .http_only = true, .same_site = SameSite::lax}},
      {"a=b; SameSite=None", {.name = "a", .value = "b", .same_site = SameSite::none}},
      {"a=b; SameSite=Sometimes; SameSite", {.name = "a", .value = "b"}},
      {"a=b; SameSite=Lax; SameSite=bogus", {.name = "a", .value = "b", .same_site = SameSite::lax}},
      {"a=b; Domain=", {.name = "a", .value = "b"}},
      {"a=b; Domain=x.example; Domain=", {.name = "a", .value = "b"}},
      {"a=b; Path=relative", {.name = "a", .value = "b"}},
      {"a=b; Colour=blue; ;; =x", {.name = "a", .value = "b"}},
      // Max-Age: a leading "-" or digit, then digits only.
      {"a=b; Max-Age=3600", {.name = "a", .value = "b", .max_age = 3600}},
      {"a=b; max-age=0", {.name = "a", .value = "b", .max_age = 0}},
      {"a=b; Max-Age=-5", {.name = "a", .value = "b", .max_age = -5}},
      {"a=b; Max-Age=99999999999999999999999", {.name = "a", .value = "b", .max_age = INT64_MAX}},
      {"a=b; Max-Age=+5", {.name = "a", .value = "b"}},
      {"a=b; Max-Age=5s", {.name = "a", .value = "b"}},
      {"a=b; Max-Age=", {.name = "a", .value = "b"}},
      {"a=b; Max-Age=-", {.name = "a", .value = "b"}},
      // Expires in the forms servers write.
      {"a=b; Expires=Wed, 21 Oct 2015 07:28:00 GMT", {.name = "a", .value = "b", .expires = kDate}},
      {"a=b; expires=Wednesday, 21-Oct-15 07:28:00 GMT", {.name = "a", .value = "b", .expires = kDate}},
      {"a=b; Expires=Wed Oct 21 07:28:00 2015", {.name = "a", .value = "b", .expires = kDate}},
      {"a=b; Expires=Wed, 21-OCT-2015 7:28:0 UTC", {.name = "a", .value = "b", .expires = kDate}},
      {"a=b; Expires=Thu, 01 Jan 1970 00:00:00 GMT",
       {.name = "a", .value = "b", .expires = system_clock::time_point{}}},
      {"a=b; Expires=Sat, 01 Jan 2000 00:00:00 GMT; Max-Age=60",
       {.name = "a", .value = "b", .expires = sys_days(year(2000) / January / 1), .max_age = 60}},
      {"a=b; Expires=Sun, 01 Jan 69 00:00:00 GMT",
       {.name = "a", .value = "b", .expires = sys_days(year(2069) / January / 1)}},
      // Outside the clock's span: its last or first second.
      {"a=b; Expires=Fri, 31 Dec 9999 23:59:59 GMT", {.name = "a", .value = "b", .expires = kLastSecond}},
      {"a=b; Expires=Fri, 11 Apr 2262 23:47:17 GMT", {.name = "a", .value = "b", .expires = kLastSecond}},
      {"a=b; Expires=Mon, 21 Oct 1609 07:28:00 GMT", {.name = "a", .value = "b", .expires = kFirstSecond}},
      {"a=b; Expires=Tue, 21 Sep 1677 00:12:43 GMT", {.name = "a", .value = "b", .expires = kFirstSecond}},
      // Dates that cannot be used are ignored.
      {"a=b; Expires=tomorrow", {.name = "a", .value = "b"}},
      {"a=b; Expires=Wed, 21 Oct 2015 GMT", {.name = "a", .value = "b"}},
      {"a=b; Expires=Wed, 31 Apr 2015 07:28:00 GMT", {.name = "a", .value = "b"}},
      {"a=b; Expires=Sun, 29 Feb 2015 07:28:00 GMT", {.name = "a", .value = "b"}},
      {"a=b; Expires=Wed, 21 Oct 2015 24:00:00 GMT", {.name = "a", .value = "b"}},
      {"a=b; Expires=Wed, 21 Oct 1600 07:28:00 GMT", {.name = "a", .value = "b"}},
      {"a=b; Expires=Wed, 21 Foo 2015 07:28:00 GMT", {.name = "a", .value = "b"}},
      {"a=b; Expires=", {.name = "a", .value = "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto parsed = parse_set_cookie(c.value);
    // Ends the test on a failed parse, since the next line reads the parsed cookie.
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // The whole cookie is compared, so an ignored attribute must also leave its field at the
    // default: Path=relative gives the same cookie as a plain a=b.
    EXPECT_EQ(*parsed, c.cookie);
  }
  // The name and value must stand before the first semicolon: the "=" in "a; Path=/x=y" belongs to
  // an attribute and does not count, and in ";a=b" the first part is empty. A name that is blank
  // once trimmed, as in "  =b", is refused too, whereas an empty value was accepted above.
  for (const char* refused : {"", "novalue", "  =b", "=b", "a; Path=/x=y", ";a=b"}) {
    EXPECT_EQ(parse_set_cookie(refused).error(), "Invalid renewed session cookie") << refused;
  }
}

// Googletest builds a new fixture for each test, so the list of writes starts empty; several renew
// calls within one test add to the same list.
class Renewal : public ::testing::Test {
 protected:
  Result<void> renew(const std::vector<std::string>& values, std::string_view host = kHost) {
    return renew_session_cookie(window, host, values);
  }
  std::vector<Cookie> set_calls() { return window.fake_cookies().set_calls(); }

  FakeWindow window{{.label = "main"}};
};

TEST_F(Renewal, StoresOnlySessionCookiesWithTheirAttributesAndTheServiceHost) {
  // theme=dark is a proper cookie but no session cookie, so it is passed over without an error.
  // Names are compared whole and with their case, which also rules out Better-auth.session_token
  // and session_token.
  ASSERT_TRUE(renew({"theme=dark; Path=/",
                     "better-auth.session_token=s2; Path=/; HttpOnly; Secure; SameSite=Lax; Max-Age=604800",
                     "Better-auth.session_token=caps", "session_token=short",
                     "__Secure-better-auth.session_token=s3; Domain=varno.example"}));
  // Writes keep the order of the values. s2 names no Domain and is given the host; s3 keeps
  // varno.example, a parent of the host.
  EXPECT_EQ(set_calls(), (std::vector<Cookie>{
                             {.name = "better-auth.session_token", .value = "s2", .max_age = 604800,
                              .domain = "app.varno.example", .path = "/", .secure = true, .http_only = true,
                              .same_site = SameSite::lax},
                             {.name = "__Secure-better-auth.session_token", .value = "s3", .domain = "varno.example"},
                         }));
  // Both cookies apply to the stream address, s3 through its parent domain. The __Secure- cookie
  // comes first in the header although it was stored second.
  EXPECT_EQ(*session_cookie_header(window.fake_cookies().cookies_for(kStream)),
            "__Secure-better-auth.session_token=s3; better-auth.session_token=s2");
  EXPECT_TRUE(renew({})) << "no values: nothing to do";
}

TEST_F(Renewal, ADomainTheServiceHostDoesNotMatchIsNotStored) {
  // An unrelated domain, one below the host and a sibling of it are skipped, yet the call
  // succeeds. The last value matches once its leading dot and its capitals are disregarded.
  ASSERT_TRUE(renew({"better-auth.session_token=a; Domain=evil.example",
                     "better-auth.session_token=b; Domain=p.app.varno.example",
                     "better-auth.session_token=c; Domain=pp.varno.example",
                     "better-auth.session_token=d; Domain=.APP.varno.example"}));
  ASSERT_EQ(set_calls().size(), 1u);
  EXPECT_EQ(set_calls()[0].value, "d");
  ASSERT_TRUE(renew({"better-auth.session_token=e; Domain=127.0.0.1"}, "127.0.0.1"));
  ASSERT_TRUE(renew({"better-auth.session_token=f; Domain=0.0.1"}, "127.0.0.1"));
  EXPECT_EQ(set_calls().size(), 2u);
}

TEST_F(Renewal, StopsAtTheFirstValueThatIsNoCookie) {
  EXPECT_EQ(renew({"garbage", "better-auth.session_token=s2"}).error(), "Invalid renewed session cookie");
  EXPECT_TRUE(set_calls().empty());
  // Values are handled in order and nothing is undone: s2 is stored before "=x" fails, and s3 is
  // never reached. The bad value counts although it names no session cookie.
  EXPECT_EQ(renew({"better-auth.session_token=s2", "theme=dark", "=x", "better-auth.session_token=s3"}).error(),
            "Invalid renewed session cookie");
  ASSERT_EQ(set_calls().size(), 1u);
  EXPECT_EQ(*session_cookie_header(window.fake_cookies().cookies_for(kStream)), "better-auth.session_token=s2");
}

TEST_F(Renewal, StopsWhenTheStoreCannotQueue) {
  window.fake_cookies().fail_writes_with("queue gone");
  // theme=dark never gets to the store, so the first write to fail is that of s2. The caller sees
  // a fixed message, not the store's "queue gone".
  EXPECT_EQ(renew({"theme=dark", "better-auth.session_token=s2", "better-auth.session_token=s3"}).error(),
            "Cannot renew Varno session");
  EXPECT_EQ(set_calls().size(), 1u) << "the later values are not looked at";
}

TEST(RenewWebSession, RunsOnTheBlockingPool) {
  shell::Runtime runtime(1, 1);  // one blocking thread: the only one that may write
  // Learns the pool thread's id by running a probe on it; with a single blocking thread, the write
  // further down must report the same id.
  const auto blocking_thread =
      shell::testing::run_to_end(runtime, runtime.run_blocking([] { return std::this_thread::get_id(); }));
  auto window = std::make_shared<FakeWindow>(shell::WindowAttributes{.label = "main"});
  std::vector<std::string> values{"better-auth.session_token=s9; Path=/"};
  ASSERT_TRUE(shell::testing::run_to_end(runtime, renew_web_session(runtime, window, std::string(kHost), values)));
  // Comparing the whole list also shows that exactly one write was made.
  EXPECT_EQ(window->fake_cookies().call_threads(), std::vector{blocking_thread})
      << "the write ran elsewhere than on the blocking pool";
  EXPECT_EQ(*session_cookie_header(window->fake_cookies().cookies_for(kStream)), "better-auth.session_token=s9");
  std::vector<std::string> bad{"x"};
  // A refused value comes back as the task's result, with the same message as from the direct
  // call.
  EXPECT_EQ(shell::testing::run_to_end(runtime, renew_web_session(runtime, window, std::string(kHost), bad)).error(),
            "Invalid renewed session cookie");
}

}  // namespace
}  // namespace varno::delivery
