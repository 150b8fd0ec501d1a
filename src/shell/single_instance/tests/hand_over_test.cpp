/*
 * Tests the message that carries a launch's arguments and working directory, without any socket.
 * Encoded messages go back through HandOverReader in pieces of several sizes, and hand-built bytes
 * go to the body decoder, the prefix check and the reader. The hand-built cases fix the layout: a
 * four-byte big-endian body size, then the working directory and each argument, each behind its
 * own four-byte big-endian length.
 */
#include "shell/single_instance/hand_over.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace varno::shell {
namespace {

// The span borrows the string's storage, so the string must outlive it and stay unmodified
// meanwhile.
std::span<const std::uint8_t> bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

using Progress = HandOverReader::Progress;

// Gives a reader the bytes in pieces of `piece` bytes, as a connection might deliver them.
Progress feed(HandOverReader& reader, const std::string& message, std::size_t piece) {
  Progress progress = Progress::incomplete;
  // `piece` must not be zero, or the loop never advances. The last piece is cut to what remains,
  // since a subspan past the end is undefined.
  for (std::size_t at = 0; at < message.size(); at += piece) {
    progress = reader.take(bytes(message).subspan(at, std::min(piece, message.size() - at)));
  }
  // Only the last answer is returned, so a caller that appends bytes after a message also checks
  // that the reader stays complete.
  return progress;
}

TEST(HandOverMessage, CarriesArgumentsAndWorkingDirectoryExactly) {
  // The explicit length 10 keeps the bytes after the embedded nul. The 70000-byte argument makes
  // its message span two pieces even at 65536.
  const std::vector<HandOver> cases = {
      {{}, "/home/user"},
      {{"--tray"}, ""},
      {{"", "with space", "line\nbreak", std::string("nul\0inside", 10), "ünïcödé"}, "/tmp/a folder"},
      {{std::string(70000, 'x'), "after a long one"}, "/"},
  };
  for (const auto& hand_over : cases) {
    const auto message = encode_hand_over(hand_over);
    ASSERT_TRUE(message.has_value());
    // Whatever pieces it arrives in, and whatever follows it.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{65536}, message->size()}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      HandOverReader reader;
      ASSERT_EQ(feed(reader, *message + "after the end", piece), Progress::complete);
      EXPECT_EQ(reader.hand_over(), hand_over);
    }
  }
}

TEST(HandOverMessage, RefusesToEncodeMoreThanTheBound) {
  // The argument alone fills the bound, so the field lengths and the directory push the body over
  // it.
  EXPECT_FALSE(encode_hand_over({{std::string(kMaxHandOverBody, 'x')}, "/"}).has_value());
  // The largest that fits: the working directory's field and one argument's field.
  const std::size_t largest = kMaxHandOverBody - 2 * kHandOverPrefixSize - 1;
  EXPECT_TRUE(encode_hand_over({{std::string(largest, 'x')}, "/"}).has_value());
}

TEST(HandOverMessage, MalformedInputIsRejected) {
  const std::string valid = *encode_hand_over({{"--tray"}, "/home"});
  // The body is 19 bytes: 4 + 5 for "/home", then 4 + 6 for "--tray".
  const std::string body = valid.substr(kHandOverPrefixSize);
  struct Case {
    const char* name;
    std::string body;
  };
  const std::vector<Case> bodies = {
      {"empty, without a working directory", ""},
      {"a field length cut short", body.substr(0, 2)},
      {"a field longer than the rest", std::string("\0\0\0\x09/home", 9)},
      {"trailing bytes after the last field", body + "x"},
      {"the last field cut short", body.substr(0, body.size() - 1)},
  };
  for (const auto& test : bodies) {
    SCOPED_TRACE(test.name);
    EXPECT_FALSE(decode_hand_over_body(bytes(test.body)).has_value());
  }

  const std::string over_bound("\x00\x10\x00\x01", 4);  // one byte above the bound
  const std::string at_bound("\x00\x10\x00\x00", 4);
  EXPECT_FALSE(hand_over_body_size(bytes(over_bound).first<kHandOverPrefixSize>()).has_value());
  EXPECT_EQ(hand_over_body_size(bytes(at_bound).first<kHandOverPrefixSize>()), kMaxHandOverBody);
}

TEST(HandOverReader, HoldsOnlyWhatHasArrived) {
  // A peer that announces the largest message and sends it slowly.
  HandOverReader reader;
  std::string arrived("\x00\x10\x00\x00", 4);
  ASSERT_EQ(reader.take(bytes(arrived)), Progress::incomplete);
  const std::string piece(4096, '\0');
  // The zero bytes read as empty fields, so the body stays well formed, and stopping near a
  // quarter of the bound keeps it incomplete. The factor of two leaves room for a buffer that
  // grows by doubling, but not for one reserved from the announced size.
  while (arrived.size() < kMaxHandOverBody / 4) {
    EXPECT_LE(reader.buffered(), 2 * arrived.size()) << "after " << arrived.size() << " bytes";
    ASSERT_EQ(reader.take(bytes(piece)), Progress::incomplete);
    arrived += piece;
  }
}

TEST(HandOverReader, RefusesAMessageAsSoonAsItIsKnownToBeMalformed) {
  const std::string valid = *encode_hand_over({{"--tray"}, "/home"});
  struct Case {
    const char* name;
    std::string bytes;
    Progress progress;
  };
  const std::vector<Case> cases = {
      {"a prefix above the bound", std::string("\xff\xff\xff\xff", 4), Progress::malformed},
      {"a prefix announcing nothing", std::string("\0\0\0\0", 4), Progress::malformed},
      {"a field longer than the message", std::string("\0\0\0\x05", 4) + std::string("\0\0\0\x09/", 5),
       Progress::malformed},
      {"all but the last byte", valid.substr(0, valid.size() - 1), Progress::incomplete},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    HandOverReader reader;
    // Each input arrives in a single call, so a malformed prefix has to be refused before any body
    // follows.
    EXPECT_EQ(reader.take(bytes(test.bytes)), test.progress);
    // What comes after a malformed message changes nothing.
    if (test.progress == Progress::malformed) {
      EXPECT_EQ(reader.take(bytes(valid)), Progress::malformed);
    }
  }
}

}  // namespace
}  // namespace varno::shell
