#include "shell/http/reply_head.h"

#include <gtest/gtest.h>

namespace varno::shell::http {
namespace {

using Lines = std::vector<std::string>;

TEST(RequestHeaderLines, AcceptComesFirstUnlessTheRequestNamesItsOwn) {
  EXPECT_EQ(request_header_lines({}).value(), (Lines{"Accept: */*"}));
  EXPECT_EQ(request_header_lines({{"Cookie", "s=1"}, {"X-Empty", ""}}).value(),
            (Lines{"Accept: */*", "Cookie: s=1", "X-Empty;"}));
  EXPECT_EQ(request_header_lines({{"Cookie", "s=1"}, {"accept", "text/event-stream"}}).value(),
            (Lines{"Cookie: s=1", "accept: text/event-stream"}));
}

TEST(RequestHeaderLines, RefusesHeadersThatWouldChangeTheRequestsShape) {
  const std::vector<HttpHeader> refused{
      {"", "x"},
      {"Bad Name", "x"},
      {"Host:", "x"},
      {"X\tY", "x"},
      {"Cookie", "a\r\nX-Injected: 1"},
      {"Cookie", "a\nb"},
      {"Cookie", std::string("a\0b", 3)},
  };
  for (const auto& header : refused) {
    auto lines = request_header_lines({{"Accept", "*/*"}, header});
    EXPECT_FALSE(lines.ok()) << header.name << ": " << header.value;
  }
}

TEST(ReplyHeadReader, KeepsTheFinalHeadOnly) {
  ReplyHeadReader reader;
  const Lines lines{"HTTP/1.1 100 Continue\r\n",
                    "X-Interim: yes\r\n",
                    "\r\n",
                    "HTTP/1.1 302 Found\r\n",
                    "Location:  /next \r\n",
                    "Set-Cookie: a=1\r\n",
                    "X-Folded: one\r\n",
                    "\t two\r\n",
                    "X-Empty:\r\n",
                    "set-cookie: b=2\r\n"};
  for (const auto& line : lines) EXPECT_FALSE(reader.take_line(line)) << line;
  EXPECT_FALSE(reader.complete());
  EXPECT_TRUE(reader.take_line("\r\n"));
  EXPECT_TRUE(reader.complete());
  // A trailer after the body changes nothing.
  EXPECT_FALSE(reader.take_line("X-Trailer: late\r\n"));

  const auto& head = reader.head();
  EXPECT_EQ(head.status, 302);
  EXPECT_EQ(head.headers, (std::vector<HttpHeader>{{"Location", "/next"},
                                                   {"Set-Cookie", "a=1"},
                                                   {"X-Folded", "one two"},
                                                   {"X-Empty", ""},
                                                   {"set-cookie", "b=2"}}));
}

TEST(ReplyHeadReader, ReadsStatusLinesOfEitherVersionAndBareLineFeeds) {
  for (const auto& [line, status] : {std::pair{"HTTP/1.0 404 Not Found\n", 404}, {"HTTP/1.1 204\r\n", 204}}) {
    ReplyHeadReader reader;
    reader.take_line(line);
    EXPECT_TRUE(reader.take_line("\n"));
    EXPECT_EQ(reader.head().status, status);
    EXPECT_TRUE(reader.head().headers.empty());
  }
}

}  // namespace
}  // namespace varno::shell::http
