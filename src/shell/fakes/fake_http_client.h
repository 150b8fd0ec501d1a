#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/http_client.h"

namespace varno::shell::fakes {

// Answers requests from a script kept per URL and remembers every request. A URL without a script fails
// as an unreachable host would.
class FakeHttpClient final : public HttpClient {
 public:
  struct Answer {
    // A failure here is a transport failure before any reply arrived.
    Result<HttpReplyHead> head = HttpReplyHead{200, {}};
    std::vector<std::string> pieces;
    // A transport failure after the pieces (a cut connection, a time-out); none: the body ends cleanly.
    std::optional<std::string> failure_after_pieces;
  };

  // Requests for `url` get `answer` from now on.
  void answer(std::string url, Answer answer);
  void answer(std::string url, int status, std::string body, std::vector<HttpHeader> headers = {});
  void fail(std::string url, std::string description);

  std::vector<HttpRequest> requests() const;

  // Runs on the requesting thread as each request arrives, before its answer is taken; as when something
  // changes while a request is on its way.
  void on_request(std::function<void(const HttpRequest&)> hook);

  // Both apply the request's body limit as the real client does.
  Task<Result<HttpReply>> fetch(HttpRequest request) override;
  Task<Result<std::unique_ptr<HttpBodyStream>>> open(HttpRequest request) override;

  static constexpr const char* kUnreachable = "Could not resolve host";

 private:
  Answer take(const HttpRequest& request);

  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<HttpRequest> requests_;
  std::function<void(const HttpRequest&)> hook_;
};

}  // namespace varno::shell::fakes
