#pragma once

// The notification stream's body cut into server-sent-event frames, and each frame's data line read as a
// batch.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "delivery/service_records.h"

namespace varno::delivery {

// What may wait for a frame end, counted after a piece is appended.
inline constexpr std::size_t kMaxFrameBuffer = 4'194'304;

inline constexpr std::string_view kFrameTooLarge = "Notification stream frame is too large";
inline constexpr std::string_view kInvalidEncoding = "Invalid notification encoding";
inline constexpr std::string_view kInvalidPayload = "Invalid notification payload";

// The receive buffer of one stream. A frame is everything up to and including the first two consecutive
// line feeds. Each search for them goes on where the previous search of the same bytes stopped, so a frame
// that arrives in many small pieces is searched once in all.
class FrameCutter {
 public:
  // Appends a piece; "Notification stream frame is too large" when more than 4,194,304 bytes then wait.
  Result<void> append(std::string_view piece);

  // Cuts the next complete frame off the front; nothing while none is complete. The view lasts until the
  // next call.
  std::optional<std::string_view> next_frame();

  // The bytes waiting for a frame end.
  std::size_t size() const { return buffer_.size() - front_; }

 private:
  std::string buffer_;
  std::size_t front_ = 0;    // bytes before it were cut off already
  std::size_t scanned_ = 0;  // no pair of line feeds starts before it
};

// A frame's batch: nothing for a frame without a "data: " line; "Invalid notification encoding" for a frame
// that is not UTF-8; "Invalid notification payload" when the first data line is not a batch.
Result<std::optional<Batch>> read_frame(std::string_view frame);

// Appends a piece and reads every frame it completed, in stream order. A failure of any of them (or of the
// append) is the result, and none of the piece's batches is given.
Result<std::vector<Batch>> cut_batches(FrameCutter& cutter, std::string_view piece);

}  // namespace varno::delivery
