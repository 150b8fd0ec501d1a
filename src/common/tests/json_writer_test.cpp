/*
 * Tests the writer together with the reader, so the two must agree on escapes and on which bytes
 * are valid UTF-8. round_trip builds a one-member object and reads it back, covering a string both
 * as a name and as a value. The size test compares string_size with the bytes append_string really
 * adds.
 */
#include "common/json_writer.h"

#include <gtest/gtest.h>

#include "common/json_reader.h"

namespace varno::json {
namespace {

// Writes the text as a member name and as its value, then reads both back. Nothing when the writer refuses
// it, in which case it must have appended nothing.
std::optional<std::pair<std::string, std::string>> round_trip(std::string_view text) {
  std::string out = "{";
  if (!append_string(out, text)) {
    EXPECT_EQ(out, "{") << "a refused text leaves the output as it was";
    return std::nullopt;
  }
  out += ':';
  EXPECT_TRUE(append_string(out, text));
  out += '}';
  Reader reader(out);
  reader.begin_object();
  const auto member = reader.next_member();
  EXPECT_TRUE(member);
  std::string value = reader.read_string();
  // This call also reads the closing brace, so it has to come before finish.
  EXPECT_FALSE(reader.next_member());
  reader.finish();
  return std::pair{member ? member->name : std::string(), std::move(value)};
}

TEST(JsonWriter, EveryAsciiByteRoundTripsAndNoLoneHighByteIsWritten) {
  for (int byte = 0; byte <= 0xFF; ++byte) {
    SCOPED_TRACE(byte);
    // The letters on both sides show that neighbours survive. They also keep a lead byte such as
    // 0xC3 from being completed, since z is no continuation byte.
    const std::string text = std::string("a") + static_cast<char>(byte) + "z";
    const auto read = round_trip(text);
    if (byte < 0x80) {
      ASSERT_TRUE(read);
      EXPECT_EQ(read->first, text);
      EXPECT_EQ(read->second, text);
    } else {
      EXPECT_FALSE(read) << "a byte of 0x80 or above alone is no UTF-8 character";
    }
  }
}

TEST(JsonWriter, StringSizeIsWhatAppendingWrites) {
  // The literal is split after \xA9 because a hexadecimal escape takes as many digits as follow,
  // and the "a" of "am" would count as one.
  std::vector<std::string> texts = {"", "t\xC3\xA9" "am:\"x\"", "\\\\\"\"\x01\x1F\x7F"};
  for (int byte = 0; byte < 0x80; ++byte) texts.push_back(std::string("a") + static_cast<char>(byte) + "z");
  for (const auto& text : texts) {
    std::string out = "prefix";
    ASSERT_TRUE(append_string(out, text)) << text;
    // The 6 is the length of "prefix", which was there before appending.
    EXPECT_EQ(string_size(text), out.size() - 6) << text;
  }
}

TEST(JsonWriter, WritesExactlyTheUtf8TheReaderTakes) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {"\xC3\xA9", true},                       // U+00E9
      {"\xE2\x82\xAC", true},                   // U+20AC
      {"\xEF\xBF\xBF", true},                   // U+FFFF
      {"\xF0\x9F\x98\x80", true},               // U+1F600
      {"\xF4\x8F\xBF\xBF", true},               // U+10FFFF
      {"\xC0\x80", false},                      // overlong NUL
      {"\xE0\x80\xAF", false},                  // overlong
      {"\xED\xA0\x80", false},                  // an encoded surrogate
      {"\xF4\x90\x80\x80", false},              // above U+10FFFF
      {"\xE2\x82", false},                      // cut short
      {"\x80", false},                          // a stray continuation byte
      {"\xC3\xA9\xFF", false},                  // valid, then not
  };
  for (const Case& c : cases) {
    // With the brackets, a sequence cut short is followed by an ordinary character instead of the
    // end of the text.
    const std::string text = "<" + std::string(c.text) + ">";
    const auto read = round_trip(text);
    EXPECT_EQ(read.has_value(), c.valid) << text;
    if (read) {
      EXPECT_EQ(read->second, text);
    }

    // The bytes are quoted by hand here because append_string refuses the invalid ones. That works
    // since no case holds a quotation mark, backslash or control character. This asks the reader
    // on its own, so a mismatch shows which side is wrong.
    bool reader_takes = true;
    try {
      Reader("\"" + text + "\"").read_string();
    } catch (const ReadError&) {
      reader_takes = false;
    }
    EXPECT_EQ(reader_takes, c.valid) << text;
  }
}

}  // namespace
}  // namespace varno::json
