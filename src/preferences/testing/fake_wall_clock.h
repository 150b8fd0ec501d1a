#pragma once

#include <atomic>
#include <cstdint>

#include "preferences/alerts_paused.h"

namespace varno::testing {

// A wall clock that stands where the test puts it, in a zone with a fixed offset.
class FakeWallClock final : public preferences::WallClock {
 public:
  explicit FakeWallClock(std::int64_t now, std::int64_t offset = 0) : now_(now), offset_(offset) {}

  std::int64_t utc_now() const override { return now_; }
  std::int64_t utc_offset_at(std::int64_t) const override { return offset_; }

  void set(std::int64_t now) { now_ = now; }

 private:
  std::atomic<std::int64_t> now_;
  std::int64_t offset_;
};

}  // namespace varno::testing
