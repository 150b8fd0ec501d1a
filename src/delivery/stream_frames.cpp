#include "delivery/stream_frames.h"

#include "common/utf8.h"

namespace varno::delivery {

Result<void> FrameCutter::append(std::string_view piece) {
  if (piece.size() > kMaxFrameBuffer - size()) return Error{std::string(kFrameTooLarge)};
  // The cut frames go now, once per piece, so that cutting many frames moves the rest only once.
  if (front_ > 0) {
    buffer_.erase(0, front_);
    scanned_ -= front_;
    front_ = 0;
  }
  buffer_.append(piece);
  return {};
}

std::optional<std::string_view> FrameCutter::next_frame() {
  const std::string_view data(buffer_);
  while (scanned_ + 1 < data.size()) {
    const std::size_t at = data.find('\n', scanned_);
    if (at == std::string_view::npos || at + 1 == data.size()) break;  // a last one may still start a pair
    if (data[at + 1] != '\n') {
      scanned_ = at + 2;
      continue;
    }
    const std::string_view frame = data.substr(front_, at + 2 - front_);
    front_ = at + 2;
    scanned_ = front_;
    return frame;
  }
  // A line feed at the very end may still be the first of a pair.
  scanned_ = data.size() > front_ ? data.size() - 1 : front_;
  return std::nullopt;
}

Result<std::optional<Batch>> read_frame(std::string_view frame) {
  if (!is_valid_utf8(frame)) return Error{std::string(kInvalidEncoding)};
  constexpr std::string_view data_field = "data: ";
  while (!frame.empty()) {
    const std::size_t end = frame.find('\n');
    std::string_view line = frame.substr(0, end);
    frame = end == std::string_view::npos ? std::string_view{} : frame.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with(data_field)) continue;
    auto batch = read_batch(line.substr(data_field.size()));
    if (!batch) return Error{std::string(kInvalidPayload)};
    return std::optional<Batch>(std::move(batch.value()));
  }
  return std::optional<Batch>();
}

Result<std::vector<Batch>> cut_batches(FrameCutter& cutter, std::string_view piece) {
  if (auto appended = cutter.append(piece); !appended) return Error{appended.error()};
  std::vector<Batch> batches;
  while (const auto frame = cutter.next_frame()) {
    auto batch = read_frame(*frame);
    if (!batch) return Error{batch.error()};
    if (*batch) batches.push_back(std::move(**batch));
  }
  return batches;
}

}  // namespace varno::delivery
