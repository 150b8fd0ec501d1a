#pragma once

// The delivery supervisor: one task for the life of the process that runs connection attempts one after
// another, waits a retry delay between them, and starts over at once when asked to reconnect.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "common/result.h"
#include "delivery/connection.h"
#include "shell/application.h"
#include "shell/runtime/task.h"
#include "shell/window.h"
#include "url/url.h"

namespace varno::delivery {

inline constexpr std::string_view kReconnecting = "Reconnecting";
inline constexpr std::string_view kCouldNotStart = "Could not start notification connection";

// The waits between attempts.
class RetryClock {
 public:
  virtual ~RetryClock() = default;
  virtual shell::Task<void> sleep(std::chrono::seconds duration) = 0;
};

RetryClock& steady_retry_clock();

// The wait after an attempt that ended this way, given the wait before it: 2 s after a clean end, 3 s after
// a sentence that begins "Sign in", otherwise twice the last wait up to 30 s.
std::chrono::seconds next_retry_delay(std::chrono::seconds last, const Result<void>& ended);

// Runs `attempt` again and again: sets the status of each failure, waits the retry delay, and drops a
// running attempt or a wait at once when Settings' reconnect signal is given. Never ends.
shell::Task<void> supervise_attempts(shell::Application& app, std::function<shell::Task<Result<void>>()> attempt,
                                     RetryClock& clock);

// The supervisor: the stream endpoint on the service origin, the program's HTTP client, the delivery history
// of delivered.json and its journal in the data folder, and then attempts for ever. Ends only when it cannot start; then the
// status says why. Uses the registered Runtime, Settings and HTTP client.
shell::Task<void> run_notification_delivery(shell::Application& app, std::shared_ptr<shell::Window> main,
                                            url::Url service_origin, std::filesystem::path data_dir,
                                            SessionReports reports, RetryClock& clock = steady_retry_clock());

}  // namespace varno::delivery
