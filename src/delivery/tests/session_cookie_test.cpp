#include "delivery/session_cookie.h"

#include <gtest/gtest.h>

#include <thread>

#include "shell/fakes/fake_window.h"
#include "shell/runtime/runtime.h"
#include "shell/runtime/tests/run_to_end.h"

namespace varno::delivery {
namespace {

using shell::fakes::FakeWindow;

const std::string kStream = "https://app.varno.example/api/v1/notifications/desktop-stream";

TEST(SessionCookie, SendsEverySessionCookieSortedByItsPair) {
  FakeWindow window({.label = "main"});
  for (auto [name, value] : std::initializer_list<std::pair<const char*, const char*>>{
           {"better-auth.session_token", "zz"},
           {"__Secure-better-auth.session_token", "aa"},
           {"better-auth.session_token_other", "no"},
           {"Better-auth.session_token", "no"},
           {"theme", "dark"},
       }) {
    ASSERT_TRUE(window.cookies().set_cookie({.name = name, .value = value, .domain = "app.varno.example"}));
  }
  EXPECT_EQ(*read_session_cookie_header(window, kStream),
            "__Secure-better-auth.session_token=aa; better-auth.session_token=zz");
}

TEST(SessionCookie, NobodySignedInIsTheEmptyTextAndAFailedReadIsAnError) {
  FakeWindow window({.label = "main"});
  EXPECT_EQ(*read_session_cookie_header(window, kStream), "");
  window.fake_cookies().fail_reads_with("gone");
  EXPECT_EQ(read_session_cookie_header(window, kStream).error(), "Cannot read Varno session");
}

TEST(SessionCookie, ReadsOnTheBlockingPool) {
  shell::Runtime runtime(1, 1);  // one blocking thread: the only one that may read
  const auto blocking_thread =
      shell::testing::run_to_end(runtime, runtime.run_blocking([] { return std::this_thread::get_id(); }));
  auto window = std::make_shared<FakeWindow>(shell::WindowAttributes{.label = "main"});
  ASSERT_TRUE(window->cookies().set_cookie(
      {.name = "better-auth.session_token", .value = "s1", .domain = "app.varno.example"}));
  EXPECT_EQ(*shell::testing::run_to_end(runtime, read_web_session(runtime, window, kStream)),
            "better-auth.session_token=s1");
  const auto threads = window->fake_cookies().call_threads();
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_EQ(threads[1], blocking_thread) << "the read ran elsewhere than on the blocking pool";
}

}  // namespace
}  // namespace varno::delivery
