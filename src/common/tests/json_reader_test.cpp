/*
 * Tests the reader through its public calls: whole texts that must pass or fail, strings decoded
 * to UTF-8, and number conversions at their limits. The grammar and nesting tests go through
 * check, which turns a ReadError into its message, so a table can pin the wording and position
 * together. The conversion test builds Number values by hand and needs no Reader.
 */
#include "common/json_reader.h"

#include <gtest/gtest.h>

namespace varno::json {
namespace {

// Reads one whole text with skip_value; empty when accepted, else the error.
std::string check(std::string_view text) {
  try {
    Reader reader(text);
    reader.skip_value();
    // skip_value stops after one value, so finish is what refuses text behind it, such as the 1 in
    // "01".
    reader.finish();
    return "";
  } catch (const ReadError& error) {
    return error.what();
  }
}

TEST(JsonReader, AcceptsExactlyTheJsonGrammar) {
  // Includes a raw 0x7F byte in names and values: JSON requires escapes only for control
  // characters below 0x20.
  for (std::string_view text : {"0", "-0", "-12.5e+3", "1E-2", "\"\"", "true", "false", "null", "[]", "{}",
                                " [ 1 , { \"a\" : [ null ] } ] ", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0041\"",
                                "\"\xE2\x82\xAC\xF4\x8F\xBF\xBF\"", "\"\x7F\"", "{\"a\x7F\":\"\x7F\x7F b\"}"}) {
    EXPECT_EQ(check(text), "") << text;
  }
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case refused[] = {
      {"01", "unexpected '1' after the end of the value at line 1 column 2"},
      {"+1", "expected a value, found '+' at line 1 column 1"},
      {"1.", "invalid number: expected a digit at line 1 column 3"},
      {".5", "expected a value, found '.' at line 1 column 1"},
      {"1e", "invalid number: expected a digit at line 1 column 3"},
      {"NaN", "expected a value, found 'N' at line 1 column 1"},
      {"[1,]", "expected a value, found ']' at line 1 column 4"},
      {"[1 2]", "expected ',' or ']', found '2' at line 1 column 4"},
      {"{\"a\" 1}", "expected ':' after the member name, found '1' at line 1 column 6"},
      {"{'a':1}", "expected a member name in quotation marks, found ''' at line 1 column 2"},
      {"nul", "invalid literal, expected null at line 1 column 1"},
      {"\"\\x\"", "invalid escape in a string at line 1 column 2"},
      {"\"\\u12G4\"", "expected four hexadecimal digits after \\u at line 1 column 6"},
      {"\"\\udc00\"", "unpaired surrogate in a \\u escape at line 1 column 2"},
      {"\"\\ud800\\u0041\"", "unpaired surrogate in a \\u escape at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid UTF-8 in a string at line 1 column 2"},  // an encoded surrogate
      {"\"\xE0\x80\xAF\"", "invalid UTF-8 in a string at line 1 column 2"},  // overlong
      {"\"\xF4\x90\x80\x80\"", "invalid UTF-8 in a string at line 1 column 2"},  // above U+10FFFF
      {"\"\xC3\"", "invalid UTF-8 in a string at line 1 column 2"},
      {"\"abc", "unexpected end of the file inside a string at line 1 column 5"},
      {"/* no */ 1", "expected a value, found '/' at line 1 column 1"},
      {"[\n\n  x]", "expected a value, found 'x' at line 3 column 3"},
      {"\xEF\xBB\xBF" "1", "a byte-order mark is not allowed at line 1 column 1"},
  };
  for (const Case& c : refused) EXPECT_EQ(check(c.text), c.error) << c.text;
}

TEST(JsonReader, RefusesNestingBeyondItsLimitInsteadOfOverflowing) {
  // Exactly 512 levels must pass. The second text is never closed, so the message shows that depth
  // stopped the reader, not the missing end.
  EXPECT_EQ(check(std::string(512, '[') + std::string(512, ']')), "");
  EXPECT_NE(check(std::string(100000, '[')).find("nesting deeper than 512 levels"), std::string::npos);
}

TEST(JsonReader, DecodesStringsToUtf8) {
  Reader reader(R"("a\u00e9\u20ac\ud83d\ude00\n\u007f)" "\x7F\"");
  EXPECT_EQ(reader.read_string(), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n\x7F\x7F");
}

TEST(JsonReader, ConvertsNumbersWithinRange) {
  EXPECT_EQ(to_int64({"-9223372036854775808", true}), INT64_MIN);
  // One above the largest signed value, 9223372036854775807; the negative limit reaches one
  // further from zero and fits.
  EXPECT_EQ(to_int64({"9223372036854775808", true}), std::nullopt);
  // The value is whole, but the fraction makes it a non-integer number.
  EXPECT_EQ(to_int64({"1.0", false}), std::nullopt);
  EXPECT_EQ(to_uint64({"18446744073709551615", true}), UINT64_MAX);
  EXPECT_EQ(to_uint64({"18446744073709551616", true}), std::nullopt);
  EXPECT_EQ(to_uint64({"-0", true}), 0u);
  EXPECT_EQ(to_uint64({"-1", true}), std::nullopt);
  EXPECT_EQ(to_double({"2", true}), 2.0);
  EXPECT_EQ(to_double({"-1.5E1", false}), -15.0);
  // The largest double is about 1.8e308, so this must give nothing, not infinity.
  EXPECT_EQ(to_double({"1e400", false}), std::nullopt);
}

}  // namespace
}  // namespace varno::json
