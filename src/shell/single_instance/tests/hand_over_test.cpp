#include "shell/single_instance/hand_over.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace varno::shell {
namespace {

std::span<const std::uint8_t> bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Decodes a whole message the way the running instance reads it: prefix, then exactly that many bytes.
std::optional<HandOver> decode_message(const std::string& message) {
  if (message.size() < kHandOverPrefixSize) return std::nullopt;
  const auto size = hand_over_body_size(bytes(message).first<kHandOverPrefixSize>());
  if (!size || message.size() != kHandOverPrefixSize + *size) return std::nullopt;
  return decode_hand_over_body(bytes(message).subspan(kHandOverPrefixSize));
}

TEST(HandOverMessage, CarriesArgumentsAndWorkingDirectoryExactly) {
  const std::vector<HandOver> cases = {
      {{}, "/home/user"},
      {{"--tray"}, ""},
      {{"", "with space", "line\nbreak", std::string("nul\0inside", 10), "ünïcödé"}, "/tmp/a folder"},
      {{std::string(70000, 'x'), "after a long one"}, "/"},
  };
  for (const auto& hand_over : cases) {
    const auto message = encode_hand_over(hand_over);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(decode_message(*message), hand_over);
  }
}

TEST(HandOverMessage, RefusesToEncodeMoreThanTheBound) {
  EXPECT_FALSE(encode_hand_over({{std::string(kMaxHandOverBody, 'x')}, "/"}).has_value());
  // The largest that fits: the working directory's field and one argument's field.
  const std::size_t largest = kMaxHandOverBody - 2 * kHandOverPrefixSize - 1;
  EXPECT_TRUE(encode_hand_over({{std::string(largest, 'x')}, "/"}).has_value());
}

TEST(HandOverMessage, MalformedInputIsRejected) {
  const std::string valid = *encode_hand_over({{"--tray"}, "/home"});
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

}  // namespace
}  // namespace varno::shell
