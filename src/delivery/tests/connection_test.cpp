/*
 * Runs whole connection attempts against a fake HTTP client and a fake window, and checks the text
 * an attempt ends with, the requests it made and what it reported about the user. An attempt reads
 * the session cookie from the window, asks the session check, stores a renewed cookie, reports the
 * user, and only then requests the stream and delivers its pieces. Several tests stop it at one of
 * these steps and check that the later ones did not happen. Replies are scripted by address before
 * the attempt starts.
 */
#include "delivery/connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/testing/fake_program_views.h"
#include "common/testing/temp_folder.h"
#include "delivery/toasts.h"
#include "preferences/settings.h"
#include "shell/fakes/fake_application.h"
#include "shell/fakes/fake_http_client.h"
#include "shell/runtime/runtime.h"
#include "shell/runtime/tests/run_to_end.h"

namespace varno::delivery {
namespace {

using namespace std::chrono_literals;
using shell::HttpHeader;
using shell::HttpReplyHead;
using shell::fakes::FakeHttpClient;

const std::string kStream = "https://app.varno.example/api/v1/notifications/desktop-stream";
const std::string kCheck = "https://app.varno.example/api/auth/get-session";
// What the window's cookie gives after sign_in("s1"), so it has to change together with the
// constructor.
const std::string kCookie = "better-auth.session_token=s1";
const std::string kAda = R"({"session":{"id":"x"},"user":{"id":"u1","name":"Ada Lovelace"}})";
// The type carries a parameter on purpose: an attempt has to accept it as an event stream all the
// same.
const std::vector<HttpHeader> kEventStream = {{"Content-Type", "text/event-stream; charset=utf-8"}};

class ConnectionTest : public ::testing::Test {
 protected:
  ConnectionTest() {
    app.state().manage(settings);
    app.state().manage<ProgramViews>(views);
    app.state().manage(std::make_shared<shell::Runtime>(1, 1));
    app.state().manage(std::make_shared<NotificationIcon>(NotificationIcon{"/data/notification-icon.png"}));
    main = app.add_window({.label = "main"});
    sign_in("s1");
  }

  // Storing a cookie of the same name and domain replaces the earlier one, so a second call stands
  // for a change of session.
  void sign_in(const std::string& token) {
    ASSERT_TRUE(main->cookies().set_cookie(
        {.name = "better-auth.session_token", .value = token, .domain = "app.varno.example"}));
  }

  // The reply is the head, then the body pieces in order, then the failure if one is given, which
  // makes the body break off instead of ending.
  void answer_stream(int status, std::vector<HttpHeader> headers, std::vector<std::string> pieces = {},
                     std::optional<std::string> failure = std::nullopt) {
    client.answer(kStream, FakeHttpClient::Answer{HttpReplyHead{status, std::move(headers)}, std::move(pieces),
                                                  std::move(failure)});
  }

  Result<void> attempt() {
    const SessionReports session_reports{.changed =
                                             [this](shell::Application&, User user) -> Result<void> {
                                               // The callbacks run as part of the attempt, which
                                               // the runtime may run on another thread than the
                                               // test's, so the list is filled under a lock.
                                               std::lock_guard lock(mutex);
                                               reports.push_back("changed " + user.id + " " + user.name);
                                               // A success unless a test puts an error here, which
                                               // then stands for a refusal by the receiver of the
                                               // report.
                                               return changed_result;
                                             },
                                         .reset =
                                             [this](shell::Application&) {
                                               std::lock_guard lock(mutex);
                                               reports.push_back("reset");
                                             }};
    // Blocks until the attempt is over, so tests can look at reports, requests and toasts right
    // after it.
    return shell::testing::run_to_end(
        app.state().get<shell::Runtime>(),
        connect_notification_stream(app, AttemptInputs{.main = main,
                                                       .client = client,
                                                       .endpoint = endpoint,
                                                       .history = history,
                                                       .reports = session_reports}));
  }

  // The log is never emptied here, so this counts over the fixture's whole life and callers
  // compare two readings.
  std::ptrdiff_t retries_asked() const {
    const auto log = main->log();
    return std::count(log.begin(), log.end(), "retry_unreachable_page");
  }

  std::vector<std::string> requested() const {
    std::vector<std::string> urls;
    for (const auto& request : client.requests()) urls.push_back(request.url);
    return urls;
  }

  shell::fakes::FakeApplication app;
  std::shared_ptr<preferences::Settings> settings = std::make_shared<preferences::Settings>(
      "/nonexistent/preferences.json", preferences::AccountsMap{}, preferences::MachinePolicies{});
  std::shared_ptr<varno::testing::FakeProgramViews> views = std::make_shared<varno::testing::FakeProgramViews>();
  std::shared_ptr<shell::fakes::FakeWindow> main;
  FakeHttpClient client;
  url::Url endpoint = *url::parse(kStream);
  varno::testing::TempFolder folder;
  StoredHistory history = std::move(StoredHistory::open(folder / "delivered.json")).value();
  std::mutex mutex;
  std::vector<std::string> reports;
  Result<void> changed_result;
};

TEST_F(ConnectionTest, EndsWithTheStatusTextOfEachServiceReply) {
  struct Case {
    const char* name;
    std::optional<FakeHttpClient::Answer> check;  // none: the check's host cannot be reached
    std::optional<FakeHttpClient::Answer> stream;
    std::string result;  // empty: the stream ended cleanly
    // A session check that was read in full but names no user with both id and name means signed
    // out and gives a reset, even when it is an error page. One that could not be reached or read
    // says nothing about the session and reports nothing. On the stream, 401 resets as well, after
    // the user was already reported, while 403 does not.
    std::vector<std::string> reports;
  };
  using Answer = FakeHttpClient::Answer;
  const Answer ada{HttpReplyHead{200, {}}, {kAda}, std::nullopt};
  const auto stream = [](int status, std::vector<HttpHeader> headers) {
    return Answer{HttpReplyHead{status, std::move(headers)}, {}, std::nullopt};
  };
  const std::vector<std::string> changed = {"changed u1 Ada Lovelace"};
  // The size cases pad the JSON with leading spaces, which JSON allows, so size alone decides. The
  // padding of (1 << 20) + 1 - kAda.size() gives 1,048,577 bytes and is refused. One space fewer
  // gives exactly 1,048,576, which is read, and the attempt goes on until the stream cannot be
  // reached.
  const std::vector<Case> cases = {
      {"no reply to the session check", std::nullopt, std::nullopt, "Offline — reconnecting", {}},
      {"the session check's body breaks off", Answer{HttpReplyHead{200, {}}, {"{\"us"}, "connection reset"},
       std::nullopt, "Cannot read Varno session", {}},
      {"a session reply of 1 MiB and a byte, though valid JSON",
       Answer{HttpReplyHead{200, {}}, {std::string((1 << 20) + 1 - kAda.size(), ' '), kAda}, std::nullopt},
       std::nullopt, "Cannot read Varno session", {}},
      {"a session reply of exactly 1 MiB", Answer{HttpReplyHead{200, {}}, {std::string((1 << 20) - kAda.size(), ' '), kAda},
       std::nullopt}, std::nullopt, "Offline — reconnecting", changed},
      {"the session check answers 500 with a page",
       Answer{HttpReplyHead{500, {{"Content-Type", "text/html"}}}, {"<html>oops</html>"}, std::nullopt},
       std::nullopt, "Sign in to receive notifications", {"reset"}},
      {"the session check answers null", Answer{HttpReplyHead{200, {}}, {"null"}, std::nullopt}, std::nullopt,
       "Sign in to receive notifications", {"reset"}},
      {"a session whose user lacks a name", Answer{HttpReplyHead{200, {}}, {R"({"user":{"id":"u1"}})"}, std::nullopt},
       std::nullopt, "Sign in to receive notifications", {"reset"}},
      {"no reply to the stream request", ada, std::nullopt, "Offline — reconnecting", changed},
      {"stream 403", ada, stream(403, kEventStream), "Your account needs attention — open Varno", changed},
      {"stream 401", ada, stream(401, kEventStream), "Sign in to receive notifications", {changed[0], "reset"}},
      {"stream 500", ada, stream(500, kEventStream), "Notification service unavailable — retrying", changed},
      {"stream 302, not followed", ada, stream(302, {{"Location", "/sign-in"}}),
       "Notification service unavailable — retrying", changed},
      {"stream 204 without a type", ada, stream(204, {}), "Notification service unavailable — retrying", changed},
      {"a plain-text stream", ada, stream(200, {{"Content-Type", "text/plain"}}),
       "Notification service unavailable — retrying", changed},
      {"the event-stream type in capitals", ada, stream(200, {{"Content-Type", "TEXT/EVENT-STREAM"}}),
       "Notification service unavailable — retrying", changed},
      {"the event-stream type with a parameter, then a clean end", ada, stream(200, kEventStream), "", changed},
      {"the plain event-stream type, then a broken body", ada,
       Answer{HttpReplyHead{200, {{"Content-Type", "text/event-stream"}}}, {": hello\n\n"}, "No data received"},
       "Connection interrupted — reconnecting", changed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is shared by all cases, so what an earlier one reported has to go first.
    reports.clear();
    // A known text that shows whether the attempt touched the status. A failure is only returned,
    // and setting its text is left to the caller.
    settings->status_text.set("Connecting");
    if (c.check) {
      client.answer(kCheck, *c.check);
    } else {
      // With no scripted reply the request itself fails, which is different from an error status.
      client.fail(kCheck, FakeHttpClient::kUnreachable);
    }
    if (c.stream) {
      client.answer(kStream, *c.stream);
    } else {
      client.fail(kStream, "Connection refused");
    }
    const auto retries_before = retries_asked();
    const auto result = attempt();
    EXPECT_EQ(result.error(), c.result);
    EXPECT_EQ(reports, c.reports);
    // The clean end and the broken body are the two outcomes that come after the stream was
    // accepted, so just these have set the connected status.
    const bool streamed = c.result.empty() || c.result.starts_with("Connection interrupted");
    EXPECT_EQ(settings->status_text.get(), streamed ? "Notifications connected" : "Connecting");
    // A connected stream tells the main window that the service answers, so an unreachable page retries.
    EXPECT_EQ(retries_asked() - retries_before, streamed ? 1 : 0);
  }
}

TEST_F(ConnectionTest, WithoutASessionCookieNothingIsAskedOfTheService) {
  // The constructor has signed in already. Replacing the window brings an empty cookie store.
  ASSERT_TRUE(main->destroy());
  main = app.add_window({.label = "main"});  // a fresh store
  EXPECT_EQ(attempt().error(), "Sign in to receive notifications");
  EXPECT_EQ(reports, std::vector<std::string>{"reset"});
  EXPECT_TRUE(client.requests().empty());

  // A store that cannot be read is not taken for an empty one: the text differs from that of a
  // missing cookie, and still no request goes out.
  main->fake_cookies().fail_reads_with("gone");
  EXPECT_EQ(attempt().error(), "Cannot read Varno session");
  EXPECT_TRUE(client.requests().empty());
}

TEST_F(ConnectionTest, TheRequestsCarryTheCookieAndTheirTimeOuts) {
  client.answer(kCheck, 200, kAda);
  answer_stream(200, kEventStream);
  ASSERT_TRUE(attempt());
  const auto requests = client.requests();
  // Stops the test before the two requests are read by index.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].url, kCheck);
  EXPECT_EQ(requests[0].headers, (std::vector<HttpHeader>{{"Cookie", kCookie}}));
  // The check is a short exchange, so one limit covers it from start to end.
  EXPECT_EQ(requests[0].total_timeout, 40s);
  // 1 MiB, the limit that the table of replies tries from both sides.
  EXPECT_EQ(requests[0].body_limit, std::size_t{1} << 20);
  EXPECT_EQ(requests[1].url, kStream);
  EXPECT_EQ(requests[1].headers, (std::vector<HttpHeader>{{"Cookie", kCookie}, {"Accept", "text/event-stream"}}));
  // The stream is bounded by silence, never by its length.
  EXPECT_EQ(requests[1].total_timeout, 0s);
  // A stream grows for as long as it stays open, so any limit on its size would end it in time.
  EXPECT_EQ(requests[1].body_limit, std::nullopt);
  EXPECT_EQ(requests[1].head_timeout, 40s);
  EXPECT_EQ(requests[1].idle_timeout, 40s);
}

TEST_F(ConnectionTest, ARenewedSessionCookieIsStoredAndUsedForTheStream) {
  // Of the three cookies only the second is taken: the first has another name, and the third,
  // though it has the right name and comes last, holds a control byte.
  client.answer(kCheck, 200, kAda,
                {{"Set-Cookie", "theme=dark; Path=/"},
                 {"Set-Cookie", "better-auth.session_token=s2; Path=/; HttpOnly; Secure; SameSite=Lax"},
                 {"Set-Cookie", "better-auth.session_token=s3\x01"}});
  answer_stream(200, kEventStream);
  ASSERT_TRUE(attempt());
  const auto requests = client.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].headers[0], (HttpHeader{"Cookie", "better-auth.session_token=s2"}))
      << "the value with a control byte is left out";
  const auto stored = main->fake_cookies().all();
  // One cookie is left: s2 took the place of s1, and the theme cookie was not stored.
  ASSERT_EQ(stored.size(), 1u);
  // The header names no domain, so the cookie belongs to the host that answered the check.
  EXPECT_EQ(stored[0].domain, "app.varno.example");
  EXPECT_TRUE(stored[0].http_only);
}

TEST_F(ConnectionTest, ARenewalThatFailsOrSignsOutEndsTheAttempt) {
  // Without an equals sign there is neither a name nor a value to store.
  client.answer(kCheck, 200, kAda, {{"Set-Cookie", "no pair here"}});
  answer_stream(200, kEventStream);
  EXPECT_EQ(attempt().error(), "Invalid renewed session cookie");

  // A maximum age of 0 deletes the cookie, so the user is signed out although the check's body
  // still names one.
  client.answer(kCheck, 200, kAda, {{"Set-Cookie", "better-auth.session_token=gone; Max-Age=0"}});
  reports.clear();
  EXPECT_EQ(attempt().error(), "Sign in to receive notifications");
  EXPECT_TRUE(reports.empty()) << "a renewal that signs out does not reset the setup session";
  // One check for each of the two attempts and no stream request, although a stream reply was
  // ready.
  EXPECT_EQ(requested(), (std::vector<std::string>{kCheck, kCheck}));
}

TEST_F(ConnectionTest, ASessionThatChangesWhileTheCheckIsOnItsWayEndsTheAttempt) {
  client.answer(kCheck, 200, kAda);
  answer_stream(200, kEventStream);
  // The user signs out (another session cookie) while the session check is on its way.
  client.on_request([this](const shell::HttpRequest& request) {
    if (request.url == kCheck) sign_in("s9");
  });
  EXPECT_EQ(attempt().error(), "Session changed — reconnecting");
  EXPECT_EQ(requested(), std::vector<std::string>{kCheck});
  // The reply names a user, but it was given for the old session, so it must not be reported.
  EXPECT_TRUE(reports.empty());
}

TEST_F(ConnectionTest, TheSetupFlowsRefusalEndsTheAttemptBeforeTheStream) {
  client.answer(kCheck, 200, kAda);
  answer_stream(200, kEventStream);
  // Returned by the changed callback, whose error becomes the result of the attempt as it stands.
  changed_result = Error{"Cannot open the setup window"};
  EXPECT_EQ(attempt().error(), "Cannot open the setup window");
  EXPECT_EQ(requested(), std::vector<std::string>{kCheck});
}

TEST_F(ConnectionTest, TheStreamsBatchesBecomeNotificationsAndTheHistory) {
  client.answer(kCheck, 200, kAda);
  // The first frame comes in three pieces, cut inside its JSON and again between its two line
  // feeds, so it is complete only with the lone "\n". The fourth piece brings the same
  // notification in the array form.
  answer_stream(200, kEventStream,
                {"data: {\"audience\":\"u1\",\"unreadCount\":2,\"notifications\":[{\"id\":\"n1\",\"title\":\"Hi\",",
                 "\"body\":\"There\"}]}\n", "\n", "data: [\"u1\",2,[[\"n1\",\"Hi\",\"There\"]]]\n\n"});
  ASSERT_TRUE(attempt());
  const auto shown = app.fake_notifier().shown();
  ASSERT_EQ(shown.size(), 1u) << "the same notification again is not shown";
  EXPECT_EQ(shown[0].title, "Hi");
  EXPECT_EQ(shown[0].body, "There");
  // Audience u1 and id n1 give this key, whichever form the batch came in; that is why the second
  // frame counts as a repeat.
  EXPECT_TRUE(history.contains("u1:n1"));
  EXPECT_EQ(settings->unread_count.get(), 2u);
  EXPECT_TRUE(StoredHistory::read(folder / "delivered.json")->contains("u1:n1")) << "it is on disk";
}

}  // namespace
}  // namespace varno::delivery
