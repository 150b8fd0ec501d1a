/*
 * Keeps one connection attempt going at a time and races it, and then the pause after it, against
 * the reconnect signal in Settings. How an attempt ends picks the next delay, and that delay is
 * carried into the following round, so failures in a row wait longer. The delivery entry point
 * first gathers what the attempts share, and reaches the loop only when all of it is there.
 */
#include "delivery/supervisor.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "delivery/connection_status.h"
#include "delivery/delivery_history.h"
#include "delivery/stored_history.h"
#include "preferences/settings.h"
#include "shell/http_client.h"
#include "shell/runtime/first_of.h"
#include "shell/runtime/sleep.h"

namespace varno::delivery {
namespace {

using std::chrono::seconds;

constexpr seconds kFirstDelay{2};
constexpr seconds kSignInDelay{3};
constexpr seconds kLongestDelay{30};

class SteadyRetryClock final : public RetryClock {
 public:
  shell::Task<void> sleep(seconds duration) override { return shell::sleep_for(duration); }
};

}  // namespace

RetryClock& steady_retry_clock() {
  static SteadyRetryClock clock;
  return clock;
}

// Doubling starts from the last wait, not from a count of failures: from the initial 2 seconds,
// failures in a row wait 4, 8, 16 and then 30, as 32 is capped. After a sign-in wait of 3 the next
// other failure waits 6.
seconds next_retry_delay(seconds last, const Result<void>& ended) {
  if (ended) return kFirstDelay;
  if (ended.error().starts_with("Sign in")) return kSignInDelay;
  return std::min(last * 2, kLongestDelay);
}

shell::Task<void> supervise_attempts(shell::Application& app, std::function<shell::Task<Result<void>>()> attempt,
                                     RetryClock& clock) {
  const auto settings = app.state().find<preferences::Settings>();
  auto reconnect = [&] {
    set_connection_status(app, std::string(kReconnecting));
    return kFirstDelay;
  };
  seconds delay = kFirstDelay;
  for (;;) {
    auto running = attempt();
    auto asked = settings->reconnect_signal.wait();
    auto ended = co_await shell::first_of(std::move(running), std::move(asked));
    // Index 1 is the signal, the second task of the race. There is no outcome to read then, so the
    // loop goes round without a pause.
    if (ended.index() == 1) {
      delay = reconnect();
      continue;
    }
    const auto& outcome = std::get<0>(ended);
    if (!outcome) set_connection_status(app, outcome.error());
    delay = next_retry_delay(delay, outcome);

    auto pause = clock.sleep(delay);
    auto asked_while_waiting = settings->reconnect_signal.wait();
    const auto waited = co_await shell::first_of(std::move(pause), std::move(asked_while_waiting));
    if (waited.index() == 1) delay = reconnect();
  }
}

shell::Task<void> run_notification_delivery(shell::Application& app, std::shared_ptr<shell::Window> main,
                                            url::Url service_origin, std::filesystem::path data_dir,
                                            SessionReports reports, RetryClock& clock) {
  const auto endpoint = url::join(service_origin, kStreamPath);
  const auto client = app.state().find<shell::HttpClient>();
  if (!endpoint || !client) {
    set_connection_status(app, std::string(kCouldNotStart));
    co_return;
  }
  auto loaded = StoredHistory::open(data_dir / kHistoryFileName);
  if (!loaded) {
    set_connection_status(app, std::string(kHistoryUnreadable));
    co_return;
  }
  StoredHistory history = std::move(*loaded);
  // Captures locals of this coroutine by reference. They last because the coroutine stays
  // suspended in the await below while attempts run.
  auto attempt = [&]() {
    return connect_notification_stream(app, AttemptInputs{.main = main,
                                                          .client = *client,
                                                          .endpoint = *endpoint,
                                                          .history = history,
                                                          .reports = reports});
  };
  co_await supervise_attempts(app, std::move(attempt), clock);
}

}  // namespace varno::delivery
