/*
 * Checks when a mute or quiet hours hold alerts back, and how the system clock turns TZ into an
 * offset from UTC. The first test feeds a table of records and times to alerts_paused through a
 * fake clock, so the result depends on neither the real time nor the machine's zone. The second
 * asks the real clock while changing TZ for the whole process, and puts the variable back at the
 * end.
 */
#include "preferences/alerts_paused.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "preferences/testing/fake_wall_clock.h"

namespace varno::preferences {
namespace {

constexpr std::int64_t midnight = 1700006400;  // 2023-11-15 00:00:00 UTC

constexpr std::int64_t at(int hours, int minutes, int seconds = 0) {
  return midnight + hours * 3600 + minutes * 60 + seconds;
}

// Both times are minutes after local midnight: 1080 is 18:00 and 480 is 08:00. A start later than
// the end spans midnight.
Preferences quiet(std::uint32_t start, std::uint32_t end) {
  return {.quietEnabled = true, .quietStart = start, .quietEnd = end};
}

TEST(AlertsPaused, MuteAndQuietHours) {
  struct Case {
    const char* name;
    Preferences preferences;
    std::int64_t now;
    std::int64_t offset;
    bool paused;
  };
  // The start minute is quiet and the end minute is not, so 0 to 1439 still alerts at 23:59. The
  // offset counts before the comparison: 20:45 UTC plus 5400 seconds is 22:15, minute 1335, which
  // is past the start at 1320.
  const Case cases[] = {
      {"overnight, 17:59", quiet(1080, 480), at(17, 59, 59), 0, false},
      {"overnight, 18:00", quiet(1080, 480), at(18, 0), 0, true},
      {"overnight, 07:59", quiet(1080, 480), at(7, 59, 59), 0, true},
      {"overnight, 08:00", quiet(1080, 480), at(8, 0), 0, false},
      {"overnight, midnight", quiet(1080, 480), at(0, 0), 0, true},
      {"whole day, 00:00", quiet(0, 1439), at(0, 0), 0, true},
      {"whole day, 23:58", quiet(0, 1439), at(23, 58, 59), 0, true},
      {"whole day, 23:59", quiet(0, 1439), at(23, 59), 0, false},
      {"90 minutes ahead, 20:45 UTC is 22:15", quiet(1320, 360), at(20, 45), 5400, true},
      {"90 minutes ahead, 20:29 UTC is 21:59", quiet(1320, 360), at(20, 29), 5400, false},
      {"90 minutes ahead, 04:30 UTC is 06:00", quiet(1320, 360), at(4, 30), 5400, false},
      {"5 hours behind, 02:00 UTC is 21:00 the day before", quiet(1260, 1320), at(2, 0), -5 * 3600, true},
      {"quiet hours off", {.quietEnabled = false}, at(18, 30), 0, false},
      {"mute one second ahead", {.mutedUntil = at(12, 0)}, at(12, 0) - 1, 0, true},
      {"mute reached", {.mutedUntil = at(12, 0)}, at(12, 0), 0, false},
      {"mute ignores the zone", {.mutedUntil = at(12, 0)}, at(12, 0), -3600, false},
      {"mute before 1970", {.mutedUntil = -10}, -11, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(alerts_paused(c.preferences, varno::testing::FakeWallClock(c.now, c.offset)), c.paused) << c.name;
  }
}

// TZ is read again at every call: a daylight-saving change or another zone applies at once.
TEST(SystemWallClock, ReadsTheZoneAtEveryCall) {
  const char* saved = std::getenv("TZ");
  // Copied because setenv may invalidate the text getenv points to; later on, saved only tells a
  // set variable from an unset one.
  const std::string previous = saved ? saved : "";
  const WallClock& clock = system_wall_clock();
  constexpr std::int64_t january = 1705312800;  // 2024-01-15 10:00 UTC
  constexpr std::int64_t july = 1721037600;     // 2024-07-15 10:00 UTC

  ::setenv("TZ", "UTC0", 1);
  EXPECT_EQ(clock.utc_offset_at(january), 0);
  ::setenv("TZ", "<+0130>-1:30", 1);
  // POSIX TZ offsets count westward, so -1:30 lies east of UTC and gives +5400.
  EXPECT_EQ(clock.utc_offset_at(january), 5400);
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  EXPECT_EQ(clock.utc_offset_at(january), 3600);
  EXPECT_EQ(clock.utc_offset_at(july), 7200);
  ::setenv("TZ", "<-05>5", 1);
  EXPECT_EQ(clock.utc_offset_at(july), -5 * 3600);

  if (saved) {
    ::setenv("TZ", previous.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
}

}  // namespace
}  // namespace varno::preferences
