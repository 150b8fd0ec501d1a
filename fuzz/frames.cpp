// The frame cutter fed the stream in pieces cut where the input says: the frames, the batches and the
// failure are those of the stream read whole, however it was split.

#include "delivery/stream_frames.h"
#include "fuzz/fuzz_support.h"

using varno::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Each piece's length is taken from the input's end, its bytes from the front, so that the fuzzer mutates
  // the text and its splits alike (as FuzzedDataProvider does; its header is clang's alone).
  const std::string_view input = varno::fuzz::as_text(data, size);
  std::vector<std::string_view> pieces;
  std::string stream;
  for (std::size_t begin = 0, end = input.size(); begin < end;) {
    --end;
    const std::size_t length = std::min<std::size_t>(static_cast<unsigned char>(input[end]), end - begin);
    pieces.push_back(input.substr(begin, length));
    stream += pieces.back();
    begin += length;
  }

  // The stream read whole: a frame ends at each first pair of line feeds.
  std::vector<std::string_view> expected_frames;
  std::size_t front = 0;
  for (std::size_t end; (end = stream.find("\n\n", front)) != std::string::npos; front = end + 2) {
    expected_frames.push_back(std::string_view(stream).substr(front, end + 2 - front));
  }
  std::vector<varno::delivery::Batch> expected_batches;
  std::optional<std::string> expected_error;
  for (const std::string_view frame : expected_frames) {
    auto batch = varno::delivery::read_frame(frame);
    if (!batch) {
      expected_error = batch.error();
      break;
    }
    if (*batch) expected_batches.push_back(std::move(**batch));
  }

  varno::delivery::FrameCutter cutter;
  std::size_t frame_count = 0;
  for (const std::string_view piece : pieces) {
    require(cutter.append(piece).ok(), "a small stream fits the buffer");
    while (const auto frame = cutter.next_frame()) {
      require(frame_count < expected_frames.size() && *frame == expected_frames[frame_count++],
              "the frames are those of the whole stream");
    }
  }
  require(frame_count == expected_frames.size(), "every frame of the stream is cut");
  require(cutter.size() == stream.size() - front, "what waits is the unfinished frame");

  // A failing piece gives none of its batches, so the pieces give a prefix of the stream's batches.
  varno::delivery::FrameCutter batch_cutter;
  std::vector<varno::delivery::Batch> batches;
  std::optional<std::string> error;
  for (const std::string_view piece : pieces) {
    auto cut = varno::delivery::cut_batches(batch_cutter, piece);
    if (!cut) {
      error = cut.error();
      break;
    }
    batches.insert(batches.end(), cut->begin(), cut->end());
  }
  require(error == expected_error, "the failure is that of the whole stream");
  require(batches.size() <= expected_batches.size() &&
              std::equal(batches.begin(), batches.end(), expected_batches.begin()),
          "the batches are a prefix of the whole stream's");
  if (!error) require(batches.size() == expected_batches.size(), "without a failure every batch is given");
  return 0;
}
