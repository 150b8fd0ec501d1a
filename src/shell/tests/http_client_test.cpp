#include "shell/http_client.h"

#include <gtest/gtest.h>

#include "shell/fakes/fake_http_client.h"
#include "shell/runtime/tests/run_to_end.h"

namespace varno::shell {
namespace {

TEST(HttpReplyHead, FindsHeadersWithoutRegardToCase) {
  HttpReplyHead head{200, {{"Set-Cookie", "a=1"}, {"content-type", "text/plain"}, {"SET-COOKIE", "b=2"}}};
  EXPECT_EQ(head.header("Content-Type"), "text/plain");
  EXPECT_EQ(head.header("set-cookie"), "a=1");
  EXPECT_EQ(head.headers_named("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(head.header("Content-Length"), std::nullopt);
  EXPECT_EQ(head.header("Content-Typ"), std::nullopt);
}

TEST(FakeHttpClient, FetchAppliesTheBodyLimitAndStreamsEndAsScripted) {
  Runtime runtime(2, 1);
  fakes::FakeHttpClient client;
  client.answer("https://x.example/a", fakes::FakeHttpClient::Answer{HttpReplyHead{200, {}}, {"ab", "cd"}, "cut"});
  client.answer("https://x.example/b", 404, "gone");

  auto cut = testing::run_to_end(runtime, client.fetch({.url = "https://x.example/a"}, 10));
  EXPECT_EQ(cut.error(), "cut");
  auto over = testing::run_to_end(runtime, client.fetch({.url = "https://x.example/b"}, 3));
  EXPECT_FALSE(over.ok());
  auto whole = testing::run_to_end(runtime, client.fetch({.url = "https://x.example/b"}, 4));
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->head.status, 404);
  EXPECT_EQ(whole->body, "gone");
  EXPECT_EQ(testing::run_to_end(runtime, client.fetch({.url = "https://y.example/"}, 1)).error(),
            fakes::FakeHttpClient::kUnreachable);

  auto stream = testing::run_to_end(runtime, client.open({.url = "https://x.example/a"}));
  ASSERT_TRUE(stream.ok());
  EXPECT_EQ(testing::run_to_end(runtime, (*stream)->next_piece()).value(), "ab");
  EXPECT_EQ(testing::run_to_end(runtime, (*stream)->next_piece()).value(), "cd");
  EXPECT_EQ(testing::run_to_end(runtime, (*stream)->next_piece()).error(), "cut");
  EXPECT_EQ(client.requests().size(), 5u);
}

}  // namespace
}  // namespace varno::shell
