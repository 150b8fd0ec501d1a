#pragma once

#include <cstdint>

#include "preferences/preferences.h"

namespace varno::preferences {

// The wall clock: UTC time and the local time zone's offset from it.
class WallClock {
 public:
  virtual ~WallClock() = default;
  // Current UTC Unix time in whole seconds.
  virtual std::int64_t utc_now() const = 0;
  // The local time zone's offset from UTC in seconds at that instant (east positive), by the zone in
  // force at the moment of the call.
  virtual std::int64_t utc_offset_at(std::int64_t utc_seconds) const = 0;
};

// The system's clock. The zone is looked up again at every call, so a change of daylight-saving time,
// of TZ or of the system's zone takes effect at once.
const WallClock& system_wall_clock();

// Whether desktop alerts are held back now: a running mute, or quiet hours by local time.
bool alerts_paused(const Preferences& preferences, const WallClock& clock = system_wall_clock());

}  // namespace varno::preferences
