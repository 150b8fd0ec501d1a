#include "delivery/supervisor.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "common/testing/fake_program_views.h"
#include "common/testing/temp_folder.h"
#include "preferences/settings.h"
#include "shell/fakes/fake_application.h"
#include "shell/fakes/fake_http_client.h"
#include "shell/runtime/runtime.h"
#include "shell/runtime/sleep.h"
#include "shell/runtime/tests/run_to_end.h"

namespace varno::delivery {
namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;

// Stands for the user's reconnect request while an attempt or a wait runs.
struct Reconnect {};
// One attempt of the script: how it ends, or a reconnect request while it runs.
using Step = std::variant<Result<void>, Reconnect>;

const Result<void> kCleanEnd;
const Result<void> kSignInFailure = Error{"Sign in to receive notifications"};
const Result<void> kOtherFailure = Error{"Offline — reconnecting"};

// Waits that pass at once; their lengths are kept. A wait listed in `reconnect_during` is ended by a
// reconnect request instead; the one after the last wanted stops the supervisor.
class FakeRetryClock final : public RetryClock {
 public:
  struct Stop {};

  FakeRetryClock(preferences::Settings& settings, std::size_t waits) : settings_(settings), waits_(waits) {}

  shell::Task<void> sleep(seconds duration) override {
    const std::size_t index = waits.size();
    if (index == waits_) throw Stop{};
    waits.push_back(duration);
    if (reconnect_during == index) {
      settings_.reconnect_signal.notify_one();
      co_await shell::sleep_for(24h);
    }
  }

  std::vector<seconds> waits;
  std::optional<std::size_t> reconnect_during;

 private:
  preferences::Settings& settings_;
  std::size_t waits_;
};

class SupervisorTest : public ::testing::Test {
 protected:
  SupervisorTest() {
    app.state().manage(settings);
    app.state().manage<ProgramViews>(views);
    app.state().manage(runtime);
  }

  // Runs the attempts of `script` (after its end each attempt fails "Offline") until `waits` waits were made;
  // the status after each attempt is kept.
  std::vector<seconds> run(std::vector<Step> script, std::size_t waits, std::optional<std::size_t> reconnect_during = {}) {
    FakeRetryClock clock(*settings, waits);
    clock.reconnect_during = reconnect_during;
    std::deque<Step> steps(script.begin(), script.end());
    std::function<shell::Task<Result<void>>()> attempt = [this, &steps]() -> shell::Task<Result<void>> {
      statuses.push_back(settings->status_text.get());
      Step step = kOtherFailure;
      if (!steps.empty()) {
        step = steps.front();
        steps.pop_front();
      }
      if (std::holds_alternative<Reconnect>(step)) {
        settings->reconnect_signal.notify_one();
        co_await shell::sleep_for(24h);
      }
      co_return std::get<Result<void>>(step);
    };
    EXPECT_THROW(shell::testing::run_to_end(*runtime, supervise_attempts(app, std::move(attempt), clock)),
                 FakeRetryClock::Stop);
    return clock.waits;
  }

  shell::fakes::FakeApplication app;
  std::shared_ptr<preferences::Settings> settings = std::make_shared<preferences::Settings>(
      "/nonexistent/preferences.json", preferences::AccountsMap{}, preferences::MachinePolicies{});
  std::shared_ptr<varno::testing::FakeProgramViews> views = std::make_shared<varno::testing::FakeProgramViews>();
  std::shared_ptr<shell::Runtime> runtime = std::make_shared<shell::Runtime>(1, 1);
  // The status as each attempt began.
  std::vector<std::string> statuses;
};

TEST_F(SupervisorTest, WaitsAfterEachEndAsTheEndSays) {
  struct Case {
    const char* name;
    std::vector<Step> script;
    std::vector<seconds> waits;
  };
  const std::vector<Case> cases = {
      {"consecutive failures double up to 30 s", {}, {4s, 8s, 16s, 30s, 30s, 30s}},
      {"sign-in failures retry every 3 s", {kSignInFailure, kSignInFailure, kSignInFailure}, {3s, 3s, 3s}},
      {"another failure after a sign-in one doubles 3 s", {kSignInFailure, kOtherFailure}, {3s, 6s}},
      {"a clean end waits 2 s and so starts the doubling again", {kOtherFailure, kOtherFailure, kCleanEnd, kOtherFailure},
       {4s, 8s, 2s, 4s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.script, c.waits.size()), c.waits);
  }
}

TEST_F(SupervisorTest, AFailureBecomesTheStatusAndACleanEndLeavesIt) {
  settings->status_text.set("Notifications connected");
  settings->unread_count.set(5);
  run({kCleanEnd, kSignInFailure}, 2);
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[1], "Notifications connected");
  EXPECT_EQ(statuses[2], "Sign in to receive notifications");
  EXPECT_EQ(settings->unread_count.get(), std::nullopt);
}

TEST_F(SupervisorTest, AReconnectDuringAnAttemptStartsTheNextAtOnceAndResetsTheDelay) {
  // Two failures make the delay 8 s; the reconnect drops the third attempt without a wait.
  const auto waits = run({kOtherFailure, kOtherFailure, Reconnect{}, kOtherFailure}, 3);
  EXPECT_EQ(waits, (std::vector<seconds>{4s, 8s, 4s}));
  ASSERT_EQ(statuses.size(), 5u);
  EXPECT_EQ(statuses[3], "Reconnecting");
}

TEST_F(SupervisorTest, AReconnectDuringAWaitEndsItAtOnceAndResetsTheDelay) {
  // The fourth wait (30 s) is ended by the request; the next failure waits 4 s.
  const auto waits = run({}, 6, 3);
  EXPECT_EQ(waits, (std::vector<seconds>{4s, 8s, 16s, 30s, 4s, 8s}));
  ASSERT_EQ(statuses.size(), 7u);
  EXPECT_EQ(statuses[4], "Reconnecting");
}

class DeliveryStartTest : public SupervisorTest {
 protected:
  // The supervisor with a service origin and a data folder; returns the status it ends with.
  std::string start() {
    FakeRetryClock clock(*settings, 0);
    const auto origin = url::parse("https://app.varno.example/");
    auto main = app.fake_window("main");
    if (!main) main = app.add_window({.label = "main"});
    SessionReports reports{.changed = [](shell::Application&, User) { return Result<void>(); },
                           .reset = [](shell::Application&) {}};
    try {
      shell::testing::run_to_end(*runtime, run_notification_delivery(app, main, *origin, folder.path(), reports, clock));
    } catch (const FakeRetryClock::Stop&) {
      return "still running";
    }
    return settings->status_text.get();
  }

  void write_history(const std::string& content) { varno::testing::write_file(folder / "delivered.json", content); }

  varno::testing::TempFolder folder;
};

TEST_F(DeliveryStartTest, WithoutAnHttpClientDeliveryStopsAtOnce) {
  EXPECT_EQ(start(), "Could not start notification connection");
}

TEST_F(DeliveryStartTest, AnUnreadableHistoryStopsDeliveryAndAMissingOneDoesNot) {
  app.state().manage<shell::HttpClient>(std::make_shared<shell::fakes::FakeHttpClient>());
  EXPECT_EQ(start(), "still running") << "no delivered.json is an empty history";
  EXPECT_FALSE(std::filesystem::exists(folder / "delivered.json"));
  for (const char* content : {"", " ", "{\"other\":{}}", "{\"ids\":{\"a:1\":-1}}"}) {
    SCOPED_TRACE(content);
    write_history(content);
    EXPECT_EQ(start(), "Cannot read notification history — restart after checking app data");
  }
  write_history("{\"ids\":{\"a:1\":1700000000},\"more\":1}");
  EXPECT_EQ(start(), "still running");
}

}  // namespace
}  // namespace varno::delivery
