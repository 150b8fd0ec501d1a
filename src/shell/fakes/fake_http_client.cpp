#include "shell/fakes/fake_http_client.h"

#include <utility>

namespace varno::shell::fakes {
namespace {

// As the real client words it.
constexpr const char* kTooLong = "Maximum file size exceeded";

class ScriptedBody final : public HttpBodyStream {
 public:
  ScriptedBody(HttpReplyHead head, std::vector<std::string> pieces, std::optional<std::string> failure,
               std::optional<std::size_t> limit)
      : head_(std::move(head)), pieces_(std::move(pieces)), failure_(std::move(failure)), limit_(limit) {
    const auto announced = head_.content_length();
    if (limit_ && announced && *announced > *limit_) {
      pieces_.clear();
      failure_ = kTooLong;
    }
  }

  const HttpReplyHead& head() const override { return head_; }

  Task<Result<std::optional<std::string>>> next_piece() override {
    while (next_ < pieces_.size()) {
      auto& piece = pieces_[next_++];
      if (piece.empty()) continue;
      if (limit_ && piece.size() > *limit_ - received_) co_return Error{kTooLong};
      received_ += piece.size();
      co_return std::optional<std::string>(std::move(piece));
    }
    if (failure_) co_return Error{*failure_};
    co_return std::optional<std::string>();
  }

 private:
  HttpReplyHead head_;
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
  std::optional<std::string> failure_;
  std::optional<std::size_t> limit_;
  std::size_t received_ = 0;
};

}  // namespace

void FakeHttpClient::answer(std::string url, Answer answer) {
  std::lock_guard lock(mutex_);
  answers_.insert_or_assign(std::move(url), std::move(answer));
}

void FakeHttpClient::answer(std::string url, int status, std::string body, std::vector<HttpHeader> headers) {
  answer(std::move(url), Answer{HttpReplyHead{status, std::move(headers)}, {std::move(body)}, std::nullopt});
}

void FakeHttpClient::fail(std::string url, std::string description) {
  answer(std::move(url), Answer{Error{std::move(description)}, {}, std::nullopt});
}

std::vector<HttpRequest> FakeHttpClient::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeHttpClient::on_request(std::function<void(const HttpRequest&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

FakeHttpClient::Answer FakeHttpClient::take(const HttpRequest& request) {
  std::function<void(const HttpRequest&)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = hook_;
  }
  if (hook) hook(request);
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
  auto found = answers_.find(request.url);
  if (found == answers_.end()) return Answer{Error{kUnreachable}, {}, std::nullopt};
  return found->second;
}

Task<Result<HttpReply>> FakeHttpClient::fetch(HttpRequest request) {
  auto opened = co_await open(std::move(request));
  if (!opened) co_return Error{opened.error()};
  HttpReply reply{(*opened)->head(), {}};
  for (;;) {
    auto piece = co_await (*opened)->next_piece();
    if (!piece) co_return Error{piece.error()};
    if (!*piece) co_return reply;
    reply.body += **piece;
  }
}

Task<Result<std::unique_ptr<HttpBodyStream>>> FakeHttpClient::open(HttpRequest request) {
  auto answer = take(request);
  if (!answer.head) co_return Error{answer.head.error()};
  std::unique_ptr<HttpBodyStream> body =
      std::make_unique<ScriptedBody>(std::move(*answer.head), std::move(answer.pieces),
                                     std::move(answer.failure_after_pieces), request.body_limit);
  co_return body;
}

}  // namespace varno::shell::fakes
