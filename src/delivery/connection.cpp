/*
 * Carries one delivery attempt from the window's session to the end of the event stream. The run
 * coroutine takes the session cookie from the main window, has the service check it, reports the
 * user found, then opens the stream and passes its body on piece by piece. The first step that
 * fails ends the attempt with its message. Both requests carry cookie_, and the window's store is
 * read again after the waits of the session check, because the session there can change meanwhile.
 */
#include "delivery/connection.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "delivery/batch_delivery.h"
#include "delivery/connection_status.h"
#include "delivery/session_cookie.h"
#include "shell/runtime/runtime.h"

namespace varno::delivery {
namespace {

constexpr std::string_view kEventStream = "text/event-stream";

// A header value the attempt takes as it is: tabs and visible ASCII with blanks only.
bool plain_header_value(std::string_view value) {
  // Bytes of non-ASCII text fail: é in UTF-8 starts with 0xC3, which is above 0x7E. Carriage
  // return and line feed fail too, while an empty value passes.
  for (const unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

bool event_stream_reply(const shell::HttpReplyHead& head) {
  // Matching the start only lets parameters follow, as in "text/event-stream; charset=utf-8". A
  // missing header is a refusal.
  const auto type = head.header("Content-Type");
  return type && plain_header_value(*type) && type->starts_with(kEventStream);
}

// One attempt's state: what it was lent, and the cookie it works with.
class Attempt {
 public:
  Attempt(shell::Application& app, AttemptInputs inputs)
      : app_(app), runtime_(app.state().get<shell::Runtime>()), in_(inputs) {}

  shell::Task<Result<void>> run() {
    // Who is signed in, as the main window's session says.
    auto first = co_await read_cookie();
    if (!first) co_return Error{first.error()};
    // No cookie means nobody is signed in, so the reports are reset. The failed read above leaves
    // them alone, since it says nothing about who is signed in.
    if (first->empty()) co_return signed_out();
    cookie_ = std::move(*first);

    // The service's view of that session, which may renew its cookie.
    const auto check_address = url::join(in_.endpoint, kSessionCheckPath);
    if (!check_address) co_return Error{"Invalid session URL"};
    shell::HttpRequest check{.url = check_address->href,
                             .headers = {{"Cookie", cookie_}},
                             .total_timeout = kDeliveryTimeout,
                             .body_limit = kSessionReplyLimit};
    auto check_reply = co_await in_.client.open(std::move(check));
    if (!check_reply) co_return Error{std::string(kOffline)};
    // The session may have changed during the request. A reply to the old cookie must not renew or
    // report anything over the new session.
    if (auto same = co_await still_same_cookie(); !same) co_return same;
    std::vector<std::string> set_cookies;
    // Values are judged one by one, so an unfit one is dropped and the rest are still stored.
    for (auto& value : (*check_reply)->head().headers_named("Set-Cookie")) {
      if (plain_header_value(value)) set_cookies.push_back(std::move(value));
    }
    auto body = co_await read_whole_body(**check_reply);
    if (!body) co_return Error{std::string(kCannotReadSession)};
    std::optional<User> user;
    // An unreadable reply leaves user empty but does not end the attempt yet: a renewed cookie is
    // stored first, then the attempt ends as signed out.
    if (auto session = read_session(*body)) user = std::move(session->user);

    if (!set_cookies.empty()) {
      if (auto renewed = co_await renew(std::move(set_cookies)); !renewed) co_return renewed;
    }
    // Reading the body and renewing took time as well. Nothing is awaited between this comparison
    // and the report, so the user reported belongs to the cookie just compared.
    if (auto same = co_await still_same_cookie(); !same) co_return same;
    if (!user) co_return signed_out();
    if (auto changed = in_.reports.changed(app_, std::move(*user)); !changed) co_return changed;

    // The stream.
    shell::HttpRequest request{.url = in_.endpoint.href,
                               .headers = {{"Cookie", cookie_}, {"Accept", std::string(kEventStream)}},
                               .head_timeout = kDeliveryTimeout,
                               .idle_timeout = kDeliveryTimeout};
    auto stream = co_await in_.client.open(std::move(request));
    if (!stream) co_return Error{std::string(kOffline)};
    // 403 and 401 come before the general range test to keep their own messages, and only 401
    // resets the reports.
    const int status = (*stream)->head().status;
    if (status == 403) co_return Error{std::string(kAccountNeedsAttention)};
    if (status == 401) co_return signed_out();
    if (status < 200 || status > 299 || !event_stream_reply((*stream)->head())) {
      co_return Error{std::string(kServiceUnavailable)};
    }
    set_connection_status(app_, std::string(kConnected));
    // The service answers: a main window showing its page for an unreachable address need not wait to retry.
    (void)in_.main->retry_unreachable_page();

    StreamDelivery delivery{.app = app_,
                            .main_webview = in_.main,
                            .stream_endpoint = in_.endpoint,
                            .cookie = cookie_,
                            .history = in_.history};
    // Awaited here rather than handed back, because read_stream holds references to delivery and
    // the stream, which live in this frame.
    co_return co_await read_stream(delivery, **stream);
  }

 private:
  shell::Task<Result<std::string>> read_cookie() {
    return read_web_session(in_.main, in_.endpoint.href);
  }

  // Compares the store with cookie_, which renew has replaced by then if the service sent new
  // cookies, so the attempt's own renewal does not count as a change.
  shell::Task<Result<void>> still_same_cookie() {
    auto now = co_await read_cookie();
    if (!now) co_return Error{now.error()};
    if (*now != cookie_) co_return Error{std::string(kSessionChanged)};
    co_return Result<void>();
  }

  Result<void> signed_out() {
    in_.reports.reset(app_);
    return Error{std::string(kSignIn)};
  }

  // Stores the renewed session cookie in the main window's store and works with it from then on.
  shell::Task<Result<void>> renew(std::vector<std::string> set_cookies) {
    if (in_.endpoint.host.empty()) co_return Error{"Invalid Varno host"};
    auto renewed = co_await renew_web_session(runtime_, in_.main, in_.endpoint.host, std::move(set_cookies));
    if (!renewed) co_return renewed;
    // The store decides what the cookie now is, so it is read back instead of being built from the
    // headers.
    auto now = co_await read_cookie();
    if (!now) co_return Error{now.error()};
    cookie_ = std::move(*now);
    // An empty value must stop here: still_same_cookie would find it equal to an equally empty
    // store and let the attempt go on.
    if (cookie_.empty()) co_return Error{std::string(kSignIn)};
    co_return Result<void>();
  }

  // The body piece by piece until the service ends it. A silent or broken connection is an interruption.
  static shell::Task<Result<void>> read_stream(StreamDelivery& delivery, shell::HttpBodyStream& body) {
    for (;;) {
      auto piece = co_await body.next_piece();
      if (!piece) co_return Error{std::string(kInterrupted)};
      // An empty optional marks the regular end of the body, unlike the failed result above.
      if (!*piece) co_return Result<void>();
      if (auto delivered = co_await deliver_stream_piece(delivery, **piece); !delivered) co_return delivered;
    }
  }

  // Gathers the body in memory without a limit of its own; the session request's body_limit bounds
  // it.
  static shell::Task<Result<std::string>> read_whole_body(shell::HttpBodyStream& body) {
    std::string whole;
    for (;;) {
      auto piece = co_await body.next_piece();
      if (!piece) co_return Error{piece.error()};
      if (!*piece) co_return whole;
      whole += **piece;
    }
  }

  shell::Application& app_;
  shell::Runtime& runtime_;
  // Holds a share of the window but only references to the client, endpoint, history and reports,
  // which must outlive the attempt.
  AttemptInputs in_;
  std::string cookie_;
};

}  // namespace

shell::Task<Result<void>> connect_notification_stream(shell::Application& app, AttemptInputs inputs) {
  // The attempt sits in this coroutine's frame, so run must be awaited here: its steps use the
  // object after each suspension.
  Attempt attempt(app, inputs);
  co_return co_await attempt.run();
}

}  // namespace varno::delivery
