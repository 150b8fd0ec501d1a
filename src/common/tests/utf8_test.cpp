#include "common/utf8.h"

#include <gtest/gtest.h>

namespace varno {
namespace {

TEST(CutAtCharacter, KeepsWholeCharactersWithinTheBytesAndStopsAtAnInvalidOne) {
  const struct {
    std::string_view text;
    std::size_t bytes;
    std::string_view kept;
  } cases[] = {
      {"plain", 10, "plain"},
      {"plain", 3, "pla"},
      {"plain", 0, ""},
      {"\u20ac\u20ac", 5, "\u20ac"},            // 3 bytes each: the second does not fit
      {"a\U0001F600b", 4, "a"},                 // nor does half of a four-byte one
      {"a\U0001F600b", 5, "a\U0001F600"},
      {"ok\xFFmore", 10, "ok"},                 // a byte that starts no character
      {"ok\xE2\x82", 10, "ok"},                 // a character cut short
      {"", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_at_character(c.text, c.bytes), c.kept) << c.text << " " << c.bytes;
}

}  // namespace
}  // namespace varno
