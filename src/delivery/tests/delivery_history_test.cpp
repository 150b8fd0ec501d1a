/*
 * Checks how the record of delivered notifications is loaded, aged, kept under a size cap and
 * saved. A history maps each key to the second it was recorded; recording a key also drops entries
 * that are 48 hours old and then, if the file would be too large, the oldest of the rest. Time
 * comes from a fake clock, so ages are exact to the second. The file tests write into a temporary
 * folder and read back through StoredHistory, because the written form, the counted size and the
 * reader have to agree.
 */
#include "delivery/delivery_history.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/json_writer.h"
#include "common/testing/temp_folder.h"
#include "common/whole_file.h"
#include "delivery/stored_history.h"
#include "preferences/testing/fake_wall_clock.h"

namespace varno::delivery {
namespace {

using varno::testing::FakeWallClock;
using varno::testing::TempFolder;
using varno::testing::write_file;

// The expected JSON in the write test spells this number out as 1800000000, so the two have to
// change together.
constexpr std::int64_t kNow = 1'800'000'000;
// Every refused load gives this one text, whatever the cause; the detailed cause is visible only
// from read_delivered.
const std::string kUnreadable = "Cannot read notification history \u2014 restart after checking app data";

// A missing file is a normal first start and gives an empty history, but a file that exists and
// cannot be understood is refused, even when it has zero bytes. Treating the second like the first
// would forget what was already delivered.
TEST(DeliveryHistory, LoadsTheFileAsStoredOrRefusesIt) {
  struct Case {
    std::string name;
    std::optional<std::string> content;  // none: no file
    // None means the load has to fail with kUnreadable; an empty map means it has to succeed with
    // no entries.
    std::optional<DeliveryHistory::Map> ids;
  };
  // Times are unsigned 64-bit integers as written: 18446744073709551615 is taken and one more is
  // refused, as are 2.0 and 1e3 although their values are whole. A repeated key inside the map
  // keeps its later time, while a repeated "ids" member fails the whole file.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, DeliveryHistory::Map{}},
      {"as written", R"({"ids":{"A:1":1,"a:1":5}})", DeliveryHistory::Map{{"A:1", 1}, {"a:1", 5}}},
      {"empty map", R"({"ids":{}})", DeliveryHistory::Map{}},
      {"white space around it", " \n{\"ids\" : { \"x:1\" : 7 } }\t\n", DeliveryHistory::Map{{"x:1", 7}}},
      {"another key beside ids", R"({"v":[1,{"a":null}],"ids":{"x:1":7},"w":"s"})", DeliveryHistory::Map{{"x:1", 7}}},
      {"array form", R"([{"x:1":7}])", DeliveryHistory::Map{{"x:1", 7}}},
      {"a key twice keeps the later", R"({"ids":{"x:1":7,"x:1":9}})", DeliveryHistory::Map{{"x:1", 9}}},
      {"old and future entries stay at load", R"({"ids":{"old:1":0,"new:1":18446744073709551615}})",
       DeliveryHistory::Map{{"old:1", 0}, {"new:1", 18446744073709551615ull}}},
      {"escaped keys", R"({"ids":{"t\u00e9am:\"1\"":3}})", DeliveryHistory::Map{{"t\xC3\xA9" "am:\"1\"", 3}}},
      {"zero bytes", "", std::nullopt},
      {"only white space", "  \n", std::nullopt},
      {"no ids", R"({"other":{}})", std::nullopt},
      {"ids twice", R"({"ids":{},"ids":{}})", std::nullopt},
      {"ids null", R"({"ids":null})", std::nullopt},
      {"ids an array", R"({"ids":[]})", std::nullopt},
      {"negative time", R"({"ids":{"x:1":-1}})", std::nullopt},
      {"fraction", R"({"ids":{"x:1":1.5}})", std::nullopt},
      {"integral fraction", R"({"ids":{"x:1":2.0}})", std::nullopt},
      {"exponent", R"({"ids":{"x:1":1e3}})", std::nullopt},
      {"above 64 bits", R"({"ids":{"x:1":18446744073709551616}})", std::nullopt},
      {"a string time", R"({"ids":{"x:1":"1"}})", std::nullopt},
      {"array of two", R"([{},{}])", std::nullopt},
      {"null", "null", std::nullopt},
      {"trailing text", R"({"ids":{}}x)", std::nullopt},
      {"not UTF-8", "{\"ids\":{\"\xFF\":1}}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps the file of one case from being found by the next.
    TempFolder folder;
    const auto path = folder / "delivered.json";
    if (c.content) write_file(path, *c.content);
    const auto loaded = StoredHistory::read(path);
    if (c.ids) {
      ASSERT_TRUE(loaded.ok()) << loaded.error();
      EXPECT_EQ(loaded->ids(), *c.ids);
    } else {
      EXPECT_EQ(loaded.error(), kUnreadable);
    }
  }
}

TEST(DeliveryHistory, ReadErrorsNameTheRecord) {
  EXPECT_NE(read_delivered(R"({"x":1})").error().find("missing field \"ids\" in struct Delivered"), std::string::npos);
  EXPECT_NE(read_delivered(R"({"ids":{"k":-2}})").error().find("struct Delivered"), std::string::npos);
}

// The path exists but is not a file, so this must not pass for the missing file that loads as an
// empty history.
TEST(DeliveryHistory, AFolderInPlaceOfTheFileIsUnreadable) {
  TempFolder folder;
  std::filesystem::create_directory(folder / "delivered.json");
  EXPECT_EQ(StoredHistory::read(folder / "delivered.json").error(), kUnreadable);
}

// The limit is 48 * 3600 = 172,800 seconds and is inclusive: an entry exactly that old goes, one
// of 172,799 seconds stays. Pruning happens on a record, not on a lookup, and an entry with a time
// ahead of the clock counts as not yet old.
TEST(DeliveryHistory, RecordingPrunesWhatIs48HoursOld) {
  DeliveryHistory history(DeliveryHistory::Map{
      {"aged 172800", kNow - 172'800},
      {"aged 172799", kNow - 172'799},
      {"aged 400000", kNow - 400'000},
      {"future", kNow + 10},
      {"now", kNow},
  });
  EXPECT_TRUE(history.contains("aged 400000")) << "a lookup does not look at the age";
  record_delivery(history, "new", FakeWallClock(kNow));
  EXPECT_EQ(history.ids(), (DeliveryHistory::Map{
                               {"aged 172799", kNow - 172'799},
                               {"future", kNow + 10},
                               {"new", kNow},
                               {"now", kNow},
                           }));

  // A second later the entry then a second younger is due; a key recorded again gets the new time.
  record_delivery(history, "now", FakeWallClock(kNow + 1));
  // The entry from kNow - 172,799 has reached 172,800 seconds and is gone, while "now" has moved
  // to its new time instead of being held twice.
  EXPECT_EQ(history.ids(), (DeliveryHistory::Map{
                               {"future", kNow + 10},
                               {"new", kNow},
                               {"now", kNow + 1},
                           }));

  // The future entry is pruned once it is old enough, also after records that had nothing to prune.
  record_delivery(history, "later", FakeWallClock(kNow + 172'809));
  // At this time "new" is 172,809 seconds old and "now" 172,808, so both go; "future" was stored
  // at kNow + 10 and is 172,799 old, one second short.
  EXPECT_EQ(history.ids(), (DeliveryHistory::Map{{"future", kNow + 10}, {"later", kNow + 172'809}}));
  record_delivery(history, "last", FakeWallClock(kNow + 172'810));
  EXPECT_EQ(history.ids(), (DeliveryHistory::Map{{"last", kNow + 172'810}, {"later", kNow + 172'809}}));
}

// The copy outlives the original, so whatever a history uses to find its oldest entries must
// belong to the copy and not point into the source.
TEST(DeliveryHistory, ACopyPrunesAndShedsItsOwnEntries) {
  std::optional<DeliveryHistory> copy;
  {
    DeliveryHistory original(DeliveryHistory::Map{{"old:1", kNow - 172'800}, {"a:1", kNow - 5}});
    copy = original;
    // This prunes "old:1" from the original only; the copy still holds it until its own next
    // record.
    record_delivery(original, "b:1", FakeWallClock(kNow));
  }
  record_delivery(*copy, "c:1", FakeWallClock(kNow));
  EXPECT_EQ(copy->ids(), (DeliveryHistory::Map{{"a:1", kNow - 5}, {"c:1", kNow}}));
  // A key recorded again falls due by its new time, not its old one.
  record_delivery(*copy, "a:1", FakeWallClock(kNow + 10));
  // "a:1" is 172,790 seconds old by its new time and stays; by its first time, kNow - 5, it would
  // be 172,805 old and go. "c:1" is exactly 172,800 old and goes.
  record_delivery(*copy, "d:1", FakeWallClock(kNow + 172'800));
  EXPECT_EQ(copy->ids(), (DeliveryHistory::Map{{"a:1", kNow + 10}, {"d:1", kNow + 172'800}}));
}

// Stored times are unsigned, so a negative clock is clamped to 0. Converted without that, -5 would
// become a huge future time that no later record could prune.
TEST(DeliveryHistory, AClockBefore1970RecordsZero) {
  DeliveryHistory history;
  record_delivery(history, "a:1", FakeWallClock(-5));
  EXPECT_EQ(history.ids(), (DeliveryHistory::Map{{"a:1", 0}}));
}

TEST(DeliveryHistory, WritesCompactJsonInByteOrderAndReadsItBack) {
  TempFolder folder;
  const auto path = folder / "delivered.json";
  DeliveryHistory history;
  // The literal is split after \xA9 because the "a" that follows is a hex digit and would be taken
  // into the escape. The keys are given out of order so that sorting shows: "T" comes before "a",
  // "team:10" before "team:9", and the byte C3 after "e".
  for (const char* key : {"team:9", "Team:1", "t\xC3\xA9" "am:\"x\"\n", "team:10", "a:b:c"}) {
    record_delivery(history, key, FakeWallClock(kNow));
  }
  ASSERT_TRUE(write_delivery_history(history, path));
  EXPECT_EQ(varno::testing::read_file(path),
            "{\"ids\":{\"Team:1\":1800000000,\"a:b:c\":1800000000,\"team:10\":1800000000,\"team:9\":1800000000,"
            "\"t\xC3\xA9" "am:\\\"x\\\"\\n\":1800000000}}");
  // The write goes through this temporary name, which must be gone once it has succeeded.
  EXPECT_FALSE(std::filesystem::exists(folder / "delivered.tmp"));
  EXPECT_EQ(StoredHistory::read(path)->ids(), history.ids());

  // The shorter content has to replace the longer file completely, with no tail of the old one
  // left.
  ASSERT_TRUE(write_delivery_history(DeliveryHistory{}, path));
  EXPECT_EQ(varno::testing::read_file(path), R"({"ids":{}})");
}

// What a record did to the history: the entries that went are all older (then first in byte order) than
// every one that stayed but the key just recorded, and just enough went for the file to fit the cap.
void expect_shed_only_what_had_to_go(const DeliveryHistory::Map& before, const DeliveryHistory& after,
                                     const std::string& recorded) {
  const auto size = after.serialized_size();
  ASSERT_LE(size, data_file_max_bytes);
  ASSERT_TRUE(after.contains(recorded));
  using Aged = std::pair<std::uint64_t, std::string>;
  // Pairs compare by time first and by key second, the same order in which entries are shed, so
  // the maximum is the last entry that had to go. Of {5, "a"}, {5, "b"} and {4, "z"} that is {5,
  // "b"}.
  std::optional<Aged> youngest_gone;
  for (const auto& [key, seconds] : before) {
    if (!after.contains(key)) youngest_gone = std::max(youngest_gone.value_or(Aged{}), Aged{seconds, key});
  }
  if (!youngest_gone) return;
  for (const auto& [key, seconds] : after.ids()) {
    if (key != recorded) {
      EXPECT_LT(*youngest_gone, (Aged{seconds, key})) << key.substr(0, 20);
    }
  }
  // Keeping the youngest that went would have passed the cap (its member and a comma).
  const auto& [seconds, key] = *youngest_gone;
  // Beside the key string, the member costs a colon, the digits of its time and a comma: for a
  // ten-digit time that is 1 + 10 + 1 = 12 bytes.
  EXPECT_GT(size + json::string_size(key) + 1 + std::to_string(seconds).size() + 1, data_file_max_bytes);
}

// Eighteen big keys hold about 63,000,000 bytes in memory but about 72,000,000 as written, so a
// cap checked against the unescaped length would let the file grow too large for its own reader.
TEST(DeliveryHistory, ItsFileNeverPassesTheCapItsReaderTakes) {
  // Keys that take 4,000,000 bytes in the stream's frames and in the file, an eighth of them quotation
  // marks, two bytes each when written: all of them fit the cap by their own bytes, not as written.
  const std::string filler = std::string(3'000'000, 'x') + std::string(500'000, '"');
  DeliveryHistory history;
  // A second of small entries first, so that some go wholly and one big key outweighs many.
  for (int i = 0; i < 2000; ++i) record_delivery(history, "user-ada:small-" + std::to_string(1000 + i), FakeWallClock(kNow));
  // i / 2 gives each pair of keys the same second, for example big-10 and big-11 at kNow + 1, so
  // byte order has to settle which goes first. Starting at 10 keeps the numbers at two digits,
  // where byte order and numeric order agree.
  for (int i = 0; i < 18; ++i) {
    std::string key = "user-ada:big-" + std::to_string(10 + i) + filler;
    // This has to be a copy, since the next call changes the map it is compared with.
    const auto before = history.ids();
    record_delivery(history, key, FakeWallClock(kNow + 1 + i / 2));
    expect_shed_only_what_had_to_go(before, history, key);
  }
  // small-2999 is the last of the small entries in shedding order, so its absence shows that they
  // all went before a big key did.
  EXPECT_FALSE(history.contains("user-ada:small-2999"));
  EXPECT_FALSE(history.contains("user-ada:big-10" + filler));
  EXPECT_TRUE(history.contains("user-ada:big-12" + filler));

  TempFolder folder;
  ASSERT_TRUE(write_delivery_history(history, folder / "delivered.json"));
  EXPECT_EQ(std::filesystem::file_size(folder / "delivered.json"), history.serialized_size());
  const auto loaded = StoredHistory::read(folder / "delivered.json");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  // Compared as a plain condition, because a failed EXPECT_EQ would print tens of megabytes of
  // keys.
  EXPECT_TRUE(loaded->ids() == history.ids());
}

// The first key fills the cap by its own length. The second is half as long, but each newline is
// written as two characters, so it reaches the same size in the file. Shedding other entries could
// not make room for either, so "a:1" must not be sacrificed.
TEST(DeliveryHistory, AKeyLongerThanTheCapIsNotRecordedAndTheRestStays) {
  for (const auto& key : {std::string(data_file_max_bytes, 'x'), std::string(data_file_max_bytes / 2, '\n')}) {
    DeliveryHistory history(DeliveryHistory::Map{{"old:1", kNow - 172'800}, {"a:1", kNow}});
    record_delivery(history, key, FakeWallClock(kNow));
    EXPECT_TRUE(history.ids() == (DeliveryHistory::Map{{"a:1", kNow}})) << "pruned all the same";
    EXPECT_EQ(history.serialized_size(), serialize_delivered(history)->size());
  }
}

// The size must equal the length of the real output after each kind of change: a load with escaped
// characters, a record that also prunes, the same key again, which must not be counted twice, and
// a new key with a tab.
TEST(DeliveryHistory, ItsSizeFollowsEveryChange) {
  DeliveryHistory history(DeliveryHistory::Map{{"t\xC3\xA9" "am:\"1\"\x01", 7}, {"old:1", kNow - 172'800}});
  EXPECT_EQ(history.serialized_size(), serialize_delivered(history)->size());
  for (const char* key : {"a:1", "a:1", "b:\t2"}) {
    record_delivery(history, key, FakeWallClock(kNow));
    EXPECT_EQ(history.serialized_size(), serialize_delivered(history)->size()) << key;
  }
  EXPECT_FALSE(history.contains("old:1"));
  // An empty history still counts its frame, the 10 bytes of {"ids":{}}.
  EXPECT_EQ(DeliveryHistory{}.serialized_size(), serialize_delivered(DeliveryHistory{})->size());
}

TEST(DeliveryHistory, AFailedWriteLeavesTheFileAsItWas) {
  TempFolder folder;
  const auto path = folder / "delivered.json";
  write_file(path, R"({"ids":{}})");
  std::filesystem::create_directory(folder / "delivered.tmp");  // the temporary file cannot be made
  DeliveryHistory history;
  record_delivery(history, "a:1", FakeWallClock(kNow));
  // The failure comes before the real file is touched, so the last good history remains on disk.
  EXPECT_EQ(write_delivery_history(history, path).error(), "Cannot save notification delivery history");
  EXPECT_EQ(varno::testing::read_file(path), R"({"ids":{}})");
  EXPECT_TRUE(history.contains("a:1")) << "the record stays in memory";
}

}  // namespace
}  // namespace varno::delivery
