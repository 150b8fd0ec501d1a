#pragma once

// The transport-free halves of an exchange: the header lines a request sends and the reply head read
// back from the lines received.

#include <string>
#include <string_view>
#include <vector>

#include "shell/http_client.h"

namespace varno::shell::http {

// The header lines to send, "Name: value" each: "Accept: */*" first unless the request names its own
// Accept, then the request's headers in order. A header that could change the request's shape (an empty
// name, a name with a colon, white space or a control character, a value with a line break or NUL) fails.
Result<std::vector<std::string>> request_header_lines(const std::vector<HttpHeader>& headers);

// Builds the final reply head from the header lines as they arrive, each with its line ending. An interim
// 1xx reply is dropped when the next status line starts; lines after the final head (trailers) are ignored.
class ReplyHeadReader {
 public:
  // True when this line completed the final head.
  bool take_line(std::string_view line);

  bool complete() const { return complete_; }
  const HttpReplyHead& head() const { return head_; }

 private:
  HttpReplyHead head_;
  bool complete_ = false;
};

}  // namespace varno::shell::http
