/*
 * Decides whether alerts are held back: a running mute comes first, then quiet hours compared with
 * the local minute of the day. Time comes from a WallClock, so a caller can pass another.
 */
#include "preferences/alerts_paused.h"

#include <ctime>

namespace varno::preferences {
namespace {

class SystemWallClock final : public WallClock {
 public:
  std::int64_t utc_now() const override { return static_cast<std::int64_t>(std::time(nullptr)); }

  std::int64_t utc_offset_at(std::int64_t utc_seconds) const override {
    // localtime_r alone keeps the zone it loaded first; tzset looks at TZ and the system's zone file again.
    ::tzset();
    const auto time = static_cast<std::time_t>(utc_seconds);
    std::tm local{};
    if (::localtime_r(&time, &local) == nullptr) return 0;
    return local.tm_gmtoff;
  }
};

}  // namespace

const WallClock& system_wall_clock() {
  static const SystemWallClock clock;
  return clock;
}

bool alerts_paused(const Preferences& preferences, const WallClock& clock) {
  const std::int64_t now = clock.utc_now();
  const std::int64_t offset = clock.utc_offset_at(now);
  if (now < preferences.mutedUntil) return true;
  if (!preferences.quietEnabled) return false;
  constexpr std::int64_t day = 86400;
  // The sum can be negative: 3600 with an offset of -18000 gives -14400, and adding a day makes it
  // 72000, minute 1200.
  std::int64_t second_of_day = (now % day + offset) % day;
  if (second_of_day < 0) second_of_day += day;
  const auto minute = static_cast<std::uint32_t>(second_of_day / 60);
  if (preferences.quietStart < preferences.quietEnd) {
    return preferences.quietStart <= minute && minute < preferences.quietEnd;
  }
  // These hours run past midnight: 1320 to 420 holds at 1380 and at 60, not at 720. Equal bounds
  // hold all day.
  return minute >= preferences.quietStart || minute < preferences.quietEnd;
}

}  // namespace varno::preferences
