/*
 * Fixes the format of preferences.json from both sides: what load_preferences accepts, the exact
 * error it gives otherwise, and the bytes the serializer writes. The reading tests put raw text
 * into a temporary folder and load it, so they cover the path from file to validated map.
 * Validation, number formatting and field matching are also tested directly, without a file. A
 * round trip joins the two sides: a map that is written must load back equal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "preferences/preferences.h"
#include "preferences/tests/printing.h"
#include "common/testing/temp_folder.h"

namespace varno::preferences {
namespace {

using varno::testing::TempFolder;
using varno::testing::write_file;

// A file's content (nothing: no file) and what loading it gives: the map, or a text the error contains.
struct ReadCase {
  const char* name;
  std::optional<std::string_view> file;
  // The type held selects the check: a map means loading must succeed with exactly that content, a
  // text means it must fail.
  std::variant<AccountsMap, std::string_view> expected;
};

// Reading and validation are separate stages, and some rows exist to tell them apart. The array of
// seven holds 4294967295 as quietEnd, which fits 32 bits and so passes the reader, then fails
// validation because it is above 1439. One more, 4294967296, is already refused by the reader. In
// the last row b comes first in the file with a bad zoom, yet the error is about a, since
// validation goes by id order. A repeated account replaces the earlier record whole, while a
// repeated field within one record is an error.
const ReadCase read_cases[] = {
    // what loads
    {"missing file", std::nullopt, AccountsMap{}},
    {"empty object", "{}", AccountsMap{}},
    {"whitespace around the object", " \t\r\n{}\n ", AccountsMap{}},
    {"integer zoom", R"({"a":{"zoom":2}})", AccountsMap{{"a", {.zoom = 2.0}}}},
    {"empty record", R"({"a":{}})", AccountsMap{{"a", {}}}},
    {"fields in any order",
     R"({"a":{"autoUpdates":false,"groupUpdates":false,"quietEnd":0,"quietStart":1439,"quietEnabled":true,)"
     R"("mutedUntil":-9223372036854775808,"zoom":5e-1}})",
     AccountsMap{{"a", {0.5, std::numeric_limits<std::int64_t>::min(), true, 1439, 0, false, false}}}},
    {"array of one", R"({"a":[1.5]})", AccountsMap{{"a", {.zoom = 1.5}}}},
    {"empty array", R"({"a":[]})", AccountsMap{{"a", {}}}},
    {"array of seven", R"({"a":[0.25,9223372036854775807,true,0,4294967295,false,false]})",
     std::string_view("Choose different valid start and end times for quiet hours")},
    {"array of seven, valid", R"({"a":[5.0,17,true,0,1,false,false]})",
     AccountsMap{{"a", {5.0, 17, true, 0, 1, false, false}}}},
    {"unknown keys skipped whatever their value",
     R"({"a":{"future":{"x":[1,null,"\u00e9",{}]},"none":null,"zoom":1.25,"Zoom":"big"}})",
     AccountsMap{{"a", {.zoom = 1.25}}}},
    {"repeated account: the later wins", R"({"a":{"zoom":9},"b":{},"a":{"zoom":3}})",
     AccountsMap{{"a", {.zoom = 3.0}}, {"b", {}}}},
    {"equal quiet hours while off", R"({"a":{"quietStart":600,"quietEnd":600}})",
     AccountsMap{{"a", {.quietStart = 600, .quietEnd = 600}}}},
    {"escaped account ids", R"({"\u00e9\ud83d\ude00":{},"a\"\\\/":{}})",
     AccountsMap{{"\xC3\xA9\xF0\x9F\x98\x80", {}}, {"a\"\\/", {}}}},
    {"raw DEL in an account id", "{\"ada\x7F\":{\"zoom\":1.5}}", AccountsMap{{"ada\x7F", {.zoom = 1.5}}}},

    // what the reader refuses
    {"empty file", "", "unexpected end of the file"},
    {"blanks only", "  \n\t ", "unexpected end of the file"},
    {"byte-order mark", "\xEF\xBB\xBF{}", "a byte-order mark is not allowed"},
    {"array at the top", "[]", "expected an object of account preferences, found an array"},
    {"text after the object", "{} x", "after the end of the value"},
    {"second object", "{}{}", "after the end of the value"},
    {"null record", R"({"a":null})", "expected struct Preferences as an object or an array, found null"},
    {"number record", R"({"a":1})", "expected struct Preferences as an object or an array, found a number"},
    {"string record", R"({"a":"x"})", "found a string"},
    {"boolean record", R"({"a":true})", "found a boolean"},
    {"duplicate field", R"({"a":{"quietStart":1,"zoom":1,"quietStart":2}})",
     "duplicate field \"quietStart\" in struct Preferences"},
    {"eighth array value", R"({"a":[1,0,false,0,0,true,true,1]})", "struct Preferences takes at most 7 values"},
    {"fraction in mutedUntil", R"({"a":{"mutedUntil":1.5}})", "found a number with a fraction or an exponent"},
    {"exponent in mutedUntil", R"({"a":{"mutedUntil":1e3}})", "found a number with a fraction or an exponent"},
    {"mutedUntil beyond 64 bits", R"({"a":{"mutedUntil":9223372036854775808}})",
     "invalid value for field \"mutedUntil\""},
    {"negative quietStart", R"({"a":{"quietStart":-1}})", "invalid value for field \"quietStart\""},
    {"quietEnd beyond 32 bits", R"({"a":[1,0,false,0,4294967296]})", "invalid value for field \"quietEnd\""},
    {"fraction in quietEnd", R"({"a":{"quietEnd":480.0}})", "invalid type for field \"quietEnd\""},
    {"zoom beyond a double", R"({"a":{"zoom":1e400}})", "invalid value for field \"zoom\""},
    {"null zoom", R"({"a":{"zoom":null}})", "invalid type for field \"zoom\" of struct Preferences"},
    {"string zoom", R"({"a":{"zoom":"1"}})", "invalid type for field \"zoom\""},
    {"number for a boolean", R"({"a":{"quietEnabled":1}})", "invalid type for field \"quietEnabled\""},
    {"null for a boolean", R"({"a":[1,0,false,0,0,null]})", "invalid type for field \"groupUpdates\""},
    {"bad JSON inside an unknown key", R"({"a":{"future":[tru]}})", "invalid literal"},
    {"trailing comma", R"({"a":{"zoom":1,}})", "expected a member name"},
    {"leading zero", R"({"a":{"zoom":01}})", "expected ',' or '}'"},
    {"control character in an id", "{\"a\tb\":{}}", "control character in a string"},
    {"lone surrogate in an id", R"({"\ud800":{}})", "unpaired surrogate"},
    {"invalid UTF-8 in an id", "{\"\xC0\xAF\":{}}", "invalid UTF-8"},
    {"unterminated object", R"({"a":{})", "unexpected end of the file"},

    // what validation refuses, after the whole file was read
    {"quietStart 1440", R"({"a":{"quietStart":1440}})", "Choose different valid start and end times for quiet hours"},
    {"equal quiet hours while on", R"({"a":{"quietStart":600,"quietEnd":600,"quietEnabled":true}})",
     "Choose different valid start and end times for quiet hours"},
    {"zoom just below 25%", R"({"a":{"zoom":0.2499}})", "Text size must be between 25% and 500%"},
    {"zoom just above 500%", R"({"a":[5.0001]})", "Text size must be between 25% and 500%"},
    {"first failing account in id order", R"({"b":{"zoom":9},"a":{"quietStart":2000}})",
     "Choose different valid start and end times for quiet hours"},
};

TEST(LoadPreferences, ReadingRules) {
  for (const ReadCase& c : read_cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    if (c.file) write_file(folder / "preferences.json", *c.file);
    const auto loaded = load_preferences(folder.path());
    if (const auto* expected = std::get_if<AccountsMap>(&c.expected)) {
      ASSERT_TRUE(loaded.ok()) << loaded.error();
      EXPECT_EQ(loaded.value(), *expected);
    } else {
      const std::string_view text = std::get<std::string_view>(c.expected);
      ASSERT_FALSE(loaded.ok());
      // A fragment is enough here, because the reader adds context and a position around it; the
      // full wording is checked in the next test.
      EXPECT_NE(loaded.error().find(text), std::string::npos) << loaded.error();
      // Recognises the two validation messages by their opening words. A new validation message
      // with another opening would be taken for a reader error and fail for lack of a position.
      const bool validation = text.starts_with("Choose") || text.starts_with("Text size");
      if (validation) {
        EXPECT_EQ(loaded.error(), text) << "a validation failure is the bare message";
      } else {
        // Validation runs on finished records and has no place in the file to point to; reader
        // errors must name one.
        EXPECT_NE(loaded.error().find(" at line "), std::string::npos) << loaded.error();
      }
    }
  }
}

TEST(LoadPreferences, ErrorsTellLineAndColumnInCharacters) {
  struct Case {
    std::string_view file;
    std::string_view error;
  };
  const Case cases[] = {
      {"{\n  \"alice\": {\n    \"zoom\": 1.5,\n    \"mutedUntil\": 1.5\n  }\n}",
       "invalid type for field \"mutedUntil\" of struct Preferences: expected a whole number within the signed "
       "64-bit range, found a number with a fraction or an exponent at line 4 column 19"},
      {"{\"\xC3\xA9\xC3\xA9\": null}",
       "invalid type: expected struct Preferences as an object or an array, found null at line 1 column 8"},
      {"{\"a\": {\"zoom\": 1}\n", "unexpected end of the file inside an object at line 2 column 1"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    write_file(folder / "preferences.json", c.file);
    EXPECT_EQ(load_preferences(folder.path()).error(), c.error);
  }
}

TEST(LoadPreferences, OtherReadFailuresGiveTheSystemsDescription) {
  TempFolder folder;
  // Makes the read fail with an error other than a missing file, which would load as an empty map.
  std::filesystem::create_directory(folder / "preferences.json");
  EXPECT_EQ(load_preferences(folder.path()).error(), "Is a directory");
}

TEST(LoadPreferences, AFileOverTheDataFileCapIsNotRead) {
  TempFolder folder;
  write_file(folder / "preferences.json", "{}");
  // Growing the file sets its length to 67108865 bytes, one above the cap, without writing that
  // much data. The error has no line or column, unlike one from parsing.
  std::filesystem::resize_file(folder / "preferences.json", (std::size_t{64} << 20) + 1);  // sparse
  EXPECT_EQ(load_preferences(folder.path()).error(), "File too large: over 64 MiB");
}

TEST(ValidatePreferences, ChecksTextSizeFirstThenQuietHours) {
  struct Case {
    Preferences preferences;
    std::string_view error;  // empty: valid
  };
  // NaN compares false with every number, so a range check that only looks for values below the
  // minimum or above the maximum would let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // The row with zoom 9 and quietStart 5000 breaks both rules and must report the text size. The
  // range 0 to 1439 holds even while quiet hours are off, as quietStart 1440 shows; equal times
  // are refused only while they are on.
  const Case cases[] = {
      {{.zoom = 0.25}, ""},
      {{.zoom = 5.0}, ""},
      {{.zoom = 0.2499}, text_size_invalid},
      {{.zoom = 5.0001}, text_size_invalid},
      {{.zoom = nan}, text_size_invalid},
      {{.zoom = infinity}, text_size_invalid},
      {{.zoom = 9, .quietStart = 5000}, text_size_invalid},
      {{.quietStart = 1439, .quietEnd = 0}, ""},
      {{.quietStart = 1440}, quiet_hours_invalid},
      {{.quietEnd = 1440}, quiet_hours_invalid},
      {{.quietStart = 1440, .quietEnd = 1440}, quiet_hours_invalid},
      {{.quietEnabled = true, .quietStart = 0, .quietEnd = 0}, quiet_hours_invalid},
      {{.quietEnabled = false, .quietStart = 0, .quietEnd = 0}, ""},
      {{.mutedUntil = -1, .groupUpdates = false, .autoUpdates = false}, ""},
  };
  for (const Case& c : cases) {
    // A valid record is expected to give an empty error text, so one comparison serves both
    // outcomes. On failure the record is printed as JSON through PrintTo.
    EXPECT_EQ(validate_preferences(c.preferences).error(), c.error) << ::testing::PrintToString(c.preferences);
  }
}

TEST(SerializePreferences, WritesTheExactCompactBytes) {
  // Covers order, escaping and completeness at once. The ids come out in byte order, so "zed",
  // starting with 0x7A, precedes the one starting with 0xC3. Quotes, backslashes and control
  // characters are escaped, while other UTF-8 text is written raw. A record of defaults is still
  // written with its seven fields, so the file does not rely on the defaults of whichever program
  // reads it.
  const AccountsMap accounts = {
      {"\xC3\xA4rger", {}},
      {"zed\"\\\n\x01", {1.25, -42, true, 0, 1439, false, false}},
  };
  EXPECT_EQ(serialize_preferences_map(accounts).value(),
            R"({"zed\"\\\n\u0001":{"zoom":1.25,"mutedUntil":-42,"quietEnabled":true,"quietStart":0,)"
            R"("quietEnd":1439,"groupUpdates":false,"autoUpdates":false},)"
            "\"\xC3\xA4rger\""
            R"(:{"zoom":1.0,"mutedUntil":0,"quietEnabled":false,"quietStart":1080,"quietEnd":480,)"
            R"("groupUpdates":true,"autoUpdates":true}})");
  EXPECT_EQ(serialize_preferences_map({}).value(), "{}");
  // One bad id refuses the whole map, the good account "a" included, rather than writing a file
  // that lacks an entry.
  EXPECT_EQ(serialize_preferences_map({{"a", {}}, {"caf\xE9", {}}}), std::nullopt) << "not UTF-8";
}

TEST(SerializePreferences, WritesTheShortestDoubleThatReadsBack) {
  struct Case {
    double value;
    std::string_view text;
  };
  // Whole numbers keep a ".0", and 0.1 + 0.2 needs 17 digits because fewer would read back as a
  // different double. NaN has no JSON form and becomes null.
  const Case cases[] = {
      {1.0, "1.0"},     {5.0, "5.0"},       {0.25, "0.25"},  {1.1, "1.1"},
      {100.0, "100.0"}, {0.1 + 0.2, "0.30000000000000004"},  {1e21, "1e+21"},
      {1e-7, "1e-07"},  {-2.0, "-2.0"},     {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const Case& c : cases) {
    std::string text;
    json::append_double(text, c.value);
    EXPECT_EQ(text, c.text);
    // NaN is left out: it is written as null, which is no number, and it would not equal itself
    // anyway.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(json::to_double({text, false}), c.value) << text;
    }
  }
}

TEST(SerializePreferences, WhatIsWrittenLoadsBackTheSame) {
  // One third has no finite binary or decimal form, so it survives only if enough digits are
  // written. The second account holds nothing but defaults and must still be there after loading.
  const AccountsMap accounts = {
      {"a", {1.0 / 3.0, 1700000000, true, 1320, 360, false, true}},
      {"b\xF0\x9F\x98\x80", {}},
  };
  TempFolder folder;
  ASSERT_TRUE(write_preferences_file(folder / "preferences.json", accounts).ok());
  const auto loaded = load_preferences(folder.path());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded.value(), accounts);
}

TEST(MatchPreferencesField, ComparesExactBytes) {
  EXPECT_EQ(match_preferences_field("zoom"), PreferencesField::zoom);
  EXPECT_EQ(match_preferences_field("autoUpdates"), PreferencesField::autoUpdates);
  EXPECT_EQ(match_preferences_field("quietEnd"), PreferencesField::quietEnd);
  // Near misses: other case, a trailing blank, another naming style and the empty key. In a file
  // such keys count as unknown and are skipped, so a loose match would change what loads.
  for (std::string_view key : {"Zoom", "zoom ", "muted_until", "", "quietend"}) {
    EXPECT_EQ(match_preferences_field(key), std::nullopt) << key;
  }
}

}  // namespace
}  // namespace varno::preferences
