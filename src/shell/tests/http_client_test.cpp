/*
 * Checks how a reply's headers are looked up and its length is read, then how the scripted HTTP
 * client plays its answers back. An answer is stored under its address; fetch gathers it whole,
 * while open hands it out piece by piece, both within the request's body limit. run_to_end takes
 * each asynchronous call to its result before the next begins.
 */
#include "shell/http_client.h"

#include <gtest/gtest.h>

#include "shell/fakes/fake_http_client.h"
#include "shell/runtime/tests/run_to_end.h"

namespace varno::shell {
namespace {

TEST(HttpReplyHead, FindsHeadersWithoutRegardToCase) {
  HttpReplyHead head{200, {{"Set-Cookie", "a=1"}, {"content-type", "text/plain"}, {"SET-COOKIE", "b=2"}}};
  EXPECT_EQ(head.header("Content-Type"), "text/plain");
  // With several headers of one name, the first one counts.
  EXPECT_EQ(head.header("set-cookie"), "a=1");
  EXPECT_EQ(head.headers_named("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(head.header("Content-Length"), std::nullopt);
  // The name must match whole; a beginning is not enough.
  EXPECT_EQ(head.header("Content-Typ"), std::nullopt);
}

TEST(HttpReplyHead, ReadsAPlainContentLengthOnly) {
  const auto length = [](std::string value) { return HttpReplyHead{200, {{"content-length", value}}}.content_length(); };
  EXPECT_EQ(length("0"), 0u);
  // The largest 64-bit number is still read. One more, in the list below, gives nothing instead of
  // wrapping round to 0.
  EXPECT_EQ(length("18446744073709551615"), 18446744073709551615ull);
  for (const char* value : {"", "12x", "-5", " 12", "+1", "18446744073709551616"}) {
    EXPECT_EQ(length(value), std::nullopt) << value;
  }
  EXPECT_EQ(HttpReplyHead{}.content_length(), std::nullopt);
}

TEST(FakeHttpClient, FetchAppliesTheBodyLimitAndStreamsEndAsScripted) {
  Runtime runtime(2, 1);
  fakes::FakeHttpClient client;
  // The text after the pieces is the error with which the body ends, once both pieces have been
  // handed out.
  client.answer("https://x.example/a", fakes::FakeHttpClient::Answer{HttpReplyHead{200, {}}, {"ab", "cd"}, "cut"});
  client.answer("https://x.example/b", 404, "gone");

  auto cut = testing::run_to_end(runtime, client.fetch({.url = "https://x.example/a", .body_limit = 10}));
  EXPECT_EQ(cut.error(), "cut");
  // The body has four bytes: a limit of 3 fails and a limit of 4 passes. The status 404 is no
  // error, as a reply did arrive.
  auto over = testing::run_to_end(runtime, client.fetch({.url = "https://x.example/b", .body_limit = 3}));
  EXPECT_FALSE(over.ok());
  auto whole = testing::run_to_end(runtime, client.fetch({.url = "https://x.example/b", .body_limit = 4}));
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->head.status, 404);
  EXPECT_EQ(whole->body, "gone");
  EXPECT_EQ(testing::run_to_end(runtime, client.fetch({.url = "https://y.example/"})).error(),
            fakes::FakeHttpClient::kUnreachable);

  // Opening plays the stored answer from its start; the earlier fetch did not use it up.
  auto stream = testing::run_to_end(runtime, client.open({.url = "https://x.example/a"}));
  ASSERT_TRUE(stream.ok());
  EXPECT_EQ(testing::run_to_end(runtime, (*stream)->next_piece()).value(), "ab");
  EXPECT_EQ(testing::run_to_end(runtime, (*stream)->next_piece()).value(), "cd");
  EXPECT_EQ(testing::run_to_end(runtime, (*stream)->next_piece()).error(), "cut");
  // Four fetches and one open, the failed ones included.
  EXPECT_EQ(client.requests().size(), 5u);
}

TEST(FakeHttpClient, AStreamStopsAtTheBodyLimitAsTheRealClientDoes) {
  Runtime runtime(2, 1);
  fakes::FakeHttpClient client;
  client.answer("https://x.example/sent", fakes::FakeHttpClient::Answer{HttpReplyHead{200, {}}, {"ab", "cd"}});
  client.answer("https://x.example/announced",
                fakes::FakeHttpClient::Answer{HttpReplyHead{200, {{"Content-Length", "4"}}}, {"ab", "cd"}});

  auto sent = testing::run_to_end(runtime, client.open({.url = "https://x.example/sent", .body_limit = 3}));
  EXPECT_EQ(testing::run_to_end(runtime, (*sent)->next_piece()).value(), "ab");
  // The first piece fits and the second would bring the total to 4, over the limit of 3.
  EXPECT_EQ(testing::run_to_end(runtime, (*sent)->next_piece()).error(), "Maximum file size exceeded");
  auto announced = testing::run_to_end(runtime, client.open({.url = "https://x.example/announced", .body_limit = 3}));
  // An announced length over the limit does not stop the open, and the head can be read, but no
  // piece is handed out.
  EXPECT_EQ((*announced)->head().status, 200);
  EXPECT_EQ(testing::run_to_end(runtime, (*announced)->next_piece()).error(), "Maximum file size exceeded");
  auto within = testing::run_to_end(runtime, client.open({.url = "https://x.example/announced", .body_limit = 4}));
  EXPECT_EQ(testing::run_to_end(runtime, (*within)->next_piece()).value(), "ab");
  EXPECT_EQ(testing::run_to_end(runtime, (*within)->next_piece()).value(), "cd");
  // A body that ends well gives an empty piece, not an error.
  EXPECT_EQ(testing::run_to_end(runtime, (*within)->next_piece()).value(), std::nullopt);
}

}  // namespace
}  // namespace varno::shell
