#pragma once

// The HTTP client of delivery and updates: HTTP/1.1 over TLS with the compiled-in roots as the only trust
// anchors, each request's proxy as the desktop's settings give it (else the usual proxy variables), as for
// the web view, redirects never followed (a 3xx is a reply like any other).
// A request sends "Accept: */*" unless it names its own Accept header, and no other header of its own.
//
// Requests are awaited from tasks on the runtime. Dropping the awaiting task (a lost `first_of`) or the
// body stream ends the transfer at once and closes its connection.
//
// Name a request before awaiting it (g++ 12 destroys an aggregate temporary inside a co_await twice):
//   HttpRequest request{.url = address, .total_timeout = 60s, .body_limit = limit};
//   auto reply = co_await client.fetch(std::move(request));
//
// Failures carry the transport's own description. It is meant for logs and tests: callers show the user
// their own sentences instead.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"
#include "shell/runtime/task.h"

namespace varno::shell {

struct HttpHeader {
  std::string name;
  std::string value;

  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

// Whether two header names are the same, compared without regard to ASCII case.
bool same_header_name(std::string_view a, std::string_view b);

struct HttpRequest {
  std::string url;
  // Sent in this order after the client's own Accept (which a header named Accept here replaces).
  std::vector<HttpHeader> headers;
  // The whole exchange, up to the body's last byte. Zero: no limit.
  std::chrono::milliseconds total_timeout{0};
  // Up to the reply's status line and headers. Zero: no limit of its own.
  std::chrono::milliseconds head_timeout{0};
  // The longest silence allowed between two pieces of the body (and between the head and the first
  // piece). Zero: no limit.
  std::chrono::milliseconds idle_timeout{0};
  // The most body bytes the reply may have. A reply that announces more (Content-Length) fails once its
  // head has arrived, one that sends more fails at the byte past the limit; the transfer then stops, so
  // no more than this is ever read or held. None: no limit.
  std::optional<std::size_t> body_limit;
};

// A reply's status line and headers: the final reply's only (an interim 1xx is not kept).
struct HttpReplyHead {
  int status = 0;
  // In the order received, names as sent.
  std::vector<HttpHeader> headers;

  // The first value of the header `name` (compared without regard to ASCII case), if any.
  std::optional<std::string> header(std::string_view name) const;
  // The first Content-Length when it is a plain decimal number that fits 64 bits.
  std::optional<std::uint64_t> content_length() const;
  // Every value of the header `name`, in the order received.
  std::vector<std::string> headers_named(std::string_view name) const;
};

struct HttpReply {
  HttpReplyHead head;
  std::string body;
};

// The body of a reply, piece by piece as it arrives. Dropping it ends the transfer.
class HttpBodyStream {
 public:
  virtual ~HttpBodyStream() = default;

  virtual const HttpReplyHead& head() const = 0;

  // The next piece of the body (never empty); nothing once the body has ended cleanly; a failure when
  // the transfer broke off or one of the request's time-outs struck.
  virtual Task<Result<std::optional<std::string>>> next_piece() = 0;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // The whole reply.
  virtual Task<Result<HttpReply>> fetch(HttpRequest request) = 0;

  // The reply's head as soon as it has arrived, and its body as a stream.
  virtual Task<Result<std::unique_ptr<HttpBodyStream>>> open(HttpRequest request) = 0;
};

}  // namespace varno::shell
