/*
 * Checks how the set of finished accounts goes to and from onboarding.json. A table feeds
 * load_onboarding good and bad content and compares either the set or the exact error text; a
 * second test writes sets and reads them back. The files live in temporary folders, a new one for
 * each case.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "common/testing/temp_folder.h"
#include "onboarding/onboarding.h"

namespace varno::onboarding {
namespace {

namespace fs = std::filesystem;
using varno::testing::read_file;
using varno::testing::TempFolder;
using varno::testing::write_file;

struct NoFile {};
// A directory under the file's name: a read failure that, unlike a missing file, must not pass for
// an empty set.
struct Folder {};
using Content = std::variant<NoFile, Folder, std::string>;

// A missing file is an empty set, while an empty or damaged one is an error. Both the object form
// and the one-element array form load, and no load may change the file.
TEST(OnboardingFile, IsReadByEveryRule) {
  struct Case {
    const char* name;
    Content content;
    CompletedSet completed;  // when `error` is empty
    // Empty for a case that must load; otherwise the whole message, with line and column counted
    // from 1. In {"completed":[1]} the number is the 15th character, hence column 15.
    std::string error;
  };
  const Case cases[] = {
      {"no file", NoFile{}, {}, ""},
      {"object form, empty", std::string(R"({"completed":[]})"), {}, ""},
      {"blanks around", std::string(" \r\n\t{\"completed\":[\"ann\"]}\n "), {"ann"}, ""},
      {"array form", std::string(R"([["ann"]])"), {"ann"}, ""},
      {"ids twice, any order", std::string(R"({"completed":["zed","ann","zed"]})"), {"ann", "zed"}, ""},
      {"extra keys skipped", std::string(R"({"seen":{"x":[1,null]},"completed":["ann"],"v":2})"), {"ann"}, ""},
      {"empty object", std::string("{}"), {}, "missing field \"completed\" in struct History at line 1 column 3"},
      {"empty outer array", std::string("[]"), {},
       "invalid length 0: expected struct History with 1 element at line 1 column 2"},
      {"second element", std::string(R"([["ann"],["bob"]])"), {},
       "trailing characters: expected struct History with 1 element at line 1 column 10"},
      {"bare string", std::string(R"("ann")"), {},
       "invalid type: expected struct History, found a string at line 1 column 1"},
      {"null", std::string("null"), {}, "invalid type: expected struct History, found null at line 1 column 1"},
      {"empty file", std::string(""), {}, "unexpected end of the file, expected a value at line 1 column 1"},
      {"blanks only", std::string(" \n"), {}, "unexpected end of the file, expected a value at line 2 column 1"},
      {"number id", std::string(R"({"completed":[1]})"), {},
       "invalid type for an account id in field \"completed\" of struct History: expected a string, found a number"
       " at line 1 column 15"},
      {"completed no array", std::string(R"({"completed":"ann"})"), {},
       "invalid type for field \"completed\" of struct History: expected an array of account ids, found a string"
       " at line 1 column 14"},
      {"completed twice", std::string("{\"completed\":[],\n\"completed\":[\"ann\"]}"), {},
       "duplicate field \"completed\" in struct History at line 2 column 1"},
      {"trailing characters", std::string(R"({"completed":[]}x)"), {},
       "unexpected 'x' after the end of the value at line 1 column 17"},
      {"a bad value under an extra key", std::string(R"({"x":tru,"completed":[]})"), {},
       "invalid literal, expected true or false at line 1 column 6"},
      {"a folder of that name", Folder{}, {}, "Is a directory"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const fs::path file = folder / "onboarding.json";
    if (std::holds_alternative<Folder>(c.content)) fs::create_directory(file);
    // NoFile matches neither test, so nothing is created for it.
    if (auto* text = std::get_if<std::string>(&c.content)) write_file(file, *text);

    const auto loaded = load_onboarding(folder.path());
    if (c.error.empty()) {
      ASSERT_TRUE(loaded) << c.name << ": " << loaded.error();
      EXPECT_EQ(*loaded, c.completed) << c.name;
    } else {
      EXPECT_EQ(loaded.error(), c.error) << c.name;
    }
    // Compares the bytes after the load, also for rejected content, so a bad file must be left as
    // it was found.
    if (auto* text = std::get_if<std::string>(&c.content)) {
      EXPECT_EQ(read_file(file), *text) << c.name << ": untouched";
    }
  }
}

TEST(OnboardingFile, IsWrittenCompactInByteOrderAndReadBack) {
  TempFolder folder;
  // Covers order, escapes and a zero byte. The order is by byte value: A (0x41), n, q, z (0x7A),
  // then the 0xC3 that starts the accented letter. The length 5 keeps the character after the
  // zero, at which a plain literal would end.
  const CompletedSet completed = {"zed", "Ann", "\xC3\xA9mile", "q\"uote\\", std::string("nul\0l", 5)};
  ASSERT_TRUE(write_history(folder.path(), completed));
  EXPECT_EQ(read_file(folder / "onboarding.json"),
            "{\"completed\":[\"Ann\",\"nul\\u0000l\",\"q\\\"uote\\\\\",\"zed\",\"\xC3\xA9mile\"]}");
  // The temporary file must be gone once its content is in place.
  EXPECT_FALSE(fs::exists(folder / "onboarding.tmp"));
  EXPECT_EQ(*load_onboarding(folder.path()), completed);

  ASSERT_TRUE(write_history(folder.path(), {}));
  EXPECT_EQ(read_file(folder / "onboarding.json"), R"({"completed":[]})");
  EXPECT_EQ(serialize_history({"\xFF"}), std::nullopt) << "an id that is no UTF-8 cannot be written";
}

}  // namespace
}  // namespace varno::onboarding
