#pragma once

#include <chrono>
#include <optional>


namespace varno::shell {

// Whether a web process that ended on its own gets the page loaded again: once, but not when it ends again
// within 10 s of that reload, which would make a loop; then the user's reload (F5) decides.
class CrashReloads {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kSettle{10};

  // The process ended at `now`: true when the page is to be loaded again now (and that is recorded).
  bool reload_after_end(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_reload_;
};

}  // namespace varno::shell
