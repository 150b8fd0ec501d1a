/*
 * Checks how the session cookies in a window's store become a Cookie header value, both from a
 * finished read and through the asynchronous read_web_session. The asynchronous tests make the
 * fake store hold its reads, start one on a runtime with a single worker, wait until the store has
 * it, and then answer it, drop it or let its limit pass. No session gives an empty text, while a
 * read that fails in whatever of these ways gives one fixed error.
 */
#include "delivery/session_cookie.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "shell/fakes/fake_window.h"
#include "shell/runtime/runtime.h"
#include "shell/runtime/tests/run_to_end.h"

namespace varno::delivery {
namespace {

using shell::fakes::FakeWindow;

// Its host is the domain the test cookies are set for, which is what makes the store return them
// for this address.
const std::string kStream = "https://app.varno.example/api/v1/notifications/desktop-stream";

// Names must match in full and in case, with or without the __Secure- prefix, so the _other and
// Better-auth cookies stay out. The pairs are set in the opposite order to the expected one: "_"
// sorts before "b".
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
  EXPECT_EQ(*session_cookie_header(window.fake_cookies().cookies_for(kStream)),
            "__Secure-better-auth.session_token=aa; better-auth.session_token=zz");
}

// A caller has to tell a signed-out user from a store that cannot be read, so the two must not
// share a result. The store's own reason, "gone", is not passed on.
TEST(SessionCookie, NobodySignedInIsTheEmptyTextAndAFailedReadIsAnError) {
  FakeWindow window({.label = "main"});
  EXPECT_EQ(*session_cookie_header(window.fake_cookies().cookies_for(kStream)), "");
  window.fake_cookies().fail_reads_with("gone");
  EXPECT_EQ(session_cookie_header(window.fake_cookies().cookies_for(kStream)).error(), "Cannot read Varno session");
}

// A task with no work of its own: it finishes only if a worker is free to run it.
shell::Task<int> two() { co_return 2; }

TEST(SessionCookie, TheAsynchronousReadHoldsNoThreadAndGivesTheStoreAsItIsWhenItAnswers) {
  shell::Runtime runtime(1, 1);  // one worker: a read waiting on it would hold up the next task
  auto window = std::make_shared<FakeWindow>(shell::WindowAttributes{.label = "main"});
  ASSERT_TRUE(window->cookies().set_cookie(
      {.name = "better-auth.session_token", .value = "s1", .domain = "app.varno.example"}));
  // Holding has to start before the read is spawned, or the store could answer at once.
  window->fake_cookies().hold_reads();
  auto outcome = std::make_shared<std::promise<Result<std::string>>>();
  auto read = outcome->get_future();
  runtime.spawn(shell::testing::deliver(read_web_session(window, kStream), outcome));
  // Without this wait the small task below could run before the read had reached the store, and
  // would prove nothing about a held one.
  ASSERT_TRUE(window->fake_cookies().wait_for_held_reads(1, shell::testing::kHangGuard));
  EXPECT_EQ(shell::testing::run_to_end(runtime, two()), 2);

  // The cookie changes while the read is held; the expected s2 shows that the store is looked at
  // when it answers, not when it was asked.
  ASSERT_TRUE(window->cookies().set_cookie(
      {.name = "better-auth.session_token", .value = "s2", .domain = "app.varno.example"}));
  window->fake_cookies().answer_held_reads();
  EXPECT_EQ(*shell::testing::wait_guarded(read), "better-auth.session_token=s2");
}

TEST(SessionCookie, AReadTheStoreNeverAnswersIsAnError) {
  shell::Runtime runtime(1, 1);
  auto window = std::make_shared<FakeWindow>(shell::WindowAttributes{.label = "main"});
  window->fake_cookies().hold_reads();
  auto outcome = std::make_shared<std::promise<Result<std::string>>>();
  auto read = outcome->get_future();
  runtime.spawn(shell::testing::deliver(read_web_session(window, kStream), outcome));
  ASSERT_TRUE(window->fake_cookies().wait_for_held_reads(1, shell::testing::kHangGuard));
  // The request is discarded without an answer, which must end the read with an error instead of
  // leaving it waiting.
  window->fake_cookies().drop_held_reads();
  EXPECT_EQ(shell::testing::wait_guarded(read).error(), "Cannot read Varno session");
}

TEST(SessionCookie, AReadLeftUnansweredFailsAtTheLimitAndItsLateAnswerIsPassedOver) {
  using Clock = std::chrono::steady_clock;
  shell::Runtime runtime(1, 1);
  auto window = std::make_shared<FakeWindow>(shell::WindowAttributes{.label = "main"});
  ASSERT_TRUE(window->cookies().set_cookie(
      {.name = "better-auth.session_token", .value = "s1", .domain = "app.varno.example"}));
  window->fake_cookies().hold_reads();
  // A short limit of its own: the read ends at that one, long before the program's.
  constexpr auto limit = std::chrono::milliseconds(200);
  const auto started = Clock::now();
  const auto read = shell::testing::run_to_end(runtime, read_web_session(window, kStream, limit));
  const auto took = Clock::now() - started;
  EXPECT_EQ(read.error(), "Cannot read Varno session");
  // The lower bound shows that the read did not give up early, the upper one that the limit passed
  // in was used and not the default.
  EXPECT_GE(took, limit);
  EXPECT_LT(took, kSessionReadLimit);

  // The store answers at last; the next read gets the cookie as usual.
  window->fake_cookies().answer_held_reads();
  auto outcome = std::make_shared<std::promise<Result<std::string>>>();
  auto next = outcome->get_future();
  runtime.spawn(shell::testing::deliver(read_web_session(window, kStream), outcome));
  // The store goes on holding after it has answered, so this read is held too and needs an answer
  // of its own.
  ASSERT_TRUE(window->fake_cookies().wait_for_held_reads(1, shell::testing::kHangGuard));
  window->fake_cookies().answer_held_reads();
  EXPECT_EQ(*shell::testing::wait_guarded(next), "better-auth.session_token=s1");
}

}  // namespace
}  // namespace varno::delivery
