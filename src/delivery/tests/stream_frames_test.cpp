/*
 * Checks how a notification stream, arriving in pieces of any size, is cut into frames and turned
 * into batches. A FrameCutter keeps the bytes that do not yet end a frame, and cut_batches adds a
 * piece to it and returns the batches of the frames now complete. The helpers build a frame's text
 * and the batch expected from it out of the same audience and id. The tests cover odd frames, the
 * limit on waiting bytes, and that the places where the stream is split make no difference.
 */
#include "delivery/stream_frames.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace varno::delivery {
namespace {

std::string frame_of(const std::string& payload) { return "data: " + payload + "\n\n"; }

// The audience goes into the JSON unescaped, so it must hold no quote or backslash. The id serves
// three times: 1 gives unreadCount 1, id "1" and title "T1".
std::string batch_json(const std::string& audience, int id) {
  return R"({"audience":")" + audience + R"(","unreadCount":)" + std::to_string(id) +
         R"(,"notifications":[{"id":")" + std::to_string(id) + R"(","title":"T)" + std::to_string(id) + "\"}]}";
}

// Must stay in step with batch_json. The last two members of the notification are empty because
// that JSON gives nothing for them.
Batch batch_of(const std::string& audience, int id) {
  return Batch{audience, static_cast<std::uint64_t>(id), {{std::to_string(id), "T" + std::to_string(id), {}, {}}}};
}

// Feeds the pieces in order and gathers every batch; the first failure ends it.
struct Outcome {
  std::vector<Batch> batches;
  std::optional<std::string> failure;
};

// One cutter serves all pieces, so an unfinished frame carries over to the next. A piece that
// fails adds no batch, but those of earlier pieces stay in the outcome.
Outcome feed(const std::vector<std::string>& pieces) {
  FrameCutter cutter;
  Outcome outcome;
  for (const auto& piece : pieces) {
    auto batches = cut_batches(cutter, piece);
    if (!batches) {
      outcome.failure = batches.error();
      return outcome;
    }
    for (auto& batch : *batches) outcome.batches.push_back(std::move(batch));
  }
  return outcome;
}

TEST(StreamFrames, EdgeCases) {
  const std::string b1 = batch_json("a", 1);
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    std::vector<Batch> batches;
    std::optional<std::string> failure = {};
  };
  // Only two adjacent line feeds end a frame: "\r\n\r\n" has a carriage return between them and is
  // not cut, while "\r\n\n" is. Of three line feeds, the third becomes an empty first line of the
  // next frame. "data:" without the blank is skipped like an unknown line, but "data: " with
  // nothing after it is a payload and fails. The encoding is checked over the whole frame, so bad
  // bytes in a comment line fail it too.
  const std::vector<Case> cases = {
      {"one frame", {frame_of(b1)}, {batch_of("a", 1)}},
      {"a frame without its blank line is not cut", {"data: " + b1 + "\n"}, {}},
      {"carriage returns before the line feeds", {"data: " + b1 + "\r\n\r\n"}, {}},
      {"a carriage return ends the data line", {"data: " + b1 + "\r\n\n"}, {batch_of("a", 1)}},
      {"a comment frame", {": keep-alive\n\n"}, {}},
      {"data without the blank", {"data:" + b1 + "\n\n"}, {}},
      {"data in capitals", {"Data: " + b1 + "\n\n"}, {}},
      {"an event line first", {"event: batch\nid: 4\ndata: " + b1 + "\n\n"}, {batch_of("a", 1)}},
      {"two data lines use the first", {"data: " + b1 + "\ndata: " + batch_json("b", 2) + "\n\n"}, {batch_of("a", 1)}},
      {"a later data line that is no batch does not count", {"data: " + b1 + "\ndata: nope\n\n"}, {batch_of("a", 1)}},
      {"an empty frame", {"\n\n" + frame_of(b1)}, {batch_of("a", 1)}},
      {"three line feeds leave one for the next frame", {"data: " + b1 + "\n\n\n" + frame_of(batch_json("b", 2))},
       {batch_of("a", 1), batch_of("b", 2)}},
      {"empty pieces are nothing", {"", frame_of(b1), ""}, {batch_of("a", 1)}},
      {"a pair split over two pieces", {"data: " + b1 + "\n", "\n"}, {batch_of("a", 1)}},
      {"an empty payload", {"data: \n\n"}, {}, "Invalid notification payload"},
      {"a payload that is no JSON", {"data: {\n\n"}, {}, "Invalid notification payload"},
      {"a payload that is no batch", {frame_of(R"({"audience":"a"})")}, {}, "Invalid notification payload"},
      {"JSON with trailing text", {frame_of(b1 + " x")}, {}, "Invalid notification payload"},
      {"a frame that is not UTF-8", {"data: " + b1 + "\n: \xC3\x28\n\n"}, {}, "Invalid notification encoding"},
      {"a frame cut inside a character is caught whole",
       {"data: {\"audience\":\"\xC3", "\xA9\",\"notifications\":[]}\n\n"},
       {Batch{"\xC3\xA9", {}, {}}}},
      {"the third frame of a piece is no JSON: none of its batches",
       {frame_of(b1), frame_of(batch_json("b", 2)) + frame_of(batch_json("c", 3)) + "data: x\n\n"},
       {batch_of("a", 1)},
       "Invalid notification payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = feed(c.pieces);
    EXPECT_EQ(outcome.batches, c.batches);
    EXPECT_EQ(outcome.failure, c.failure);
  }
}

TEST(StreamFrames, AtMost4MiBWaitForAFrameEnd) {
  FrameCutter exact;
  ASSERT_TRUE(exact.append(std::string(kMaxFrameBuffer - 1, 'x')));
  ASSERT_TRUE(exact.append("\n")) << "exactly 4,194,304 bytes are allowed";
  EXPECT_FALSE(exact.next_frame());
  // This line feed would complete a pair and free the buffer, but the size is checked first, and
  // one byte over the limit is refused.
  ASSERT_TRUE(exact.append("\n").error() == "Notification stream frame is too large")
      << "the whole new piece counts before anything is cut";

  // Frames cut off leave room; a piece that completes a frame still counts whole.
  FrameCutter cutter;
  const std::string frame = frame_of(batch_json("a", 1));
  // The frame and its filler make exactly the limit. Once the frame is cut off, only the filler
  // waits, which leaves room for as many bytes as the frame had; the y's use them up and the
  // single z is one too many.
  ASSERT_TRUE(cut_batches(cutter, frame + std::string(kMaxFrameBuffer - frame.size(), 'x')));
  EXPECT_EQ(cutter.size(), kMaxFrameBuffer - frame.size());
  EXPECT_TRUE(cut_batches(cutter, std::string(frame.size(), 'y')));
  EXPECT_EQ(cut_batches(cutter, "z").error(), "Notification stream frame is too large");

  // Line feeds with carriage returns never end a frame, so such a stream fills the buffer.
  FrameCutter crlf;
  // Starts as a success so that the loop below runs at all. The loop ends only on a failure: were
  // these frames cut, the buffer would never fill.
  Result<std::vector<Batch>> last = std::vector<Batch>{};
  const std::string crlf_frame = "data: " + batch_json("a", 1) + "\r\n\r\n";
  while (last) last = cut_batches(crlf, crlf_frame);
  EXPECT_EQ(last.error(), "Notification stream frame is too large");
}

// The same stream gives the same batches however it is split into pieces.
TEST(StreamFrames, TheSplitDoesNotMatter) {
  std::string stream;
  std::vector<Batch> expected;
  // Mixes in what must not change the batches: comment frames, and event and id lines ending in
  // "\r\n" ahead of the data line. Odd ids use an audience with two-byte characters, so that a
  // split can fall inside one.
  for (int i = 0; i < 60; ++i) {
    if (i % 7 == 0) stream += ": comment\n\n";
    if (i % 5 == 0) stream += "event: n\r\nid: " + std::to_string(i) + "\r\n";
    stream += frame_of(batch_json(i % 2 ? "\xC3\xA9l\xC3\xA8ve" : "team", i));
    expected.push_back(batch_of(i % 2 ? "\xC3\xA9l\xC3\xA8ve" : "team", i));
  }

  EXPECT_EQ(feed({stream}).batches, expected);

  // Pieces of one byte split each line feed pair and each two-byte character.
  std::vector<std::string> bytes;
  for (char c : stream) bytes.emplace_back(1, c);
  EXPECT_EQ(feed(bytes).batches, expected);

  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(20261216);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < stream.size();) {
      // A length of 0 gives an empty piece and no progress, which is allowed. A data frame here is
      // about 90 bytes, so a piece may hold part of one or several. substr shortens the last piece
      // at the end of the stream.
      const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 300)(random);
      pieces.push_back(stream.substr(at, length));
      at += length;
    }
    const Outcome outcome = feed(pieces);
    EXPECT_EQ(outcome.batches, expected) << "round " << round;
    EXPECT_FALSE(outcome.failure);
  }
}

}  // namespace
}  // namespace varno::delivery
