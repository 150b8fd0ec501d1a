#include "delivery/stored_history.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/testing/temp_folder.h"
#include "common/whole_file.h"
#include "preferences/testing/fake_wall_clock.h"

namespace varno::delivery {
namespace {

using varno::testing::FakeWallClock;
using varno::testing::read_file;
using varno::testing::TempFolder;
using varno::testing::write_file;

constexpr std::int64_t kNow = 1'800'000'000;
const std::string kUnreadable = "Cannot read notification history \u2014 restart after checking app data";
const std::string kNotSaved = "Cannot save notification delivery history";

// What a crash does: no step after it is made.
struct Crash {};

// The real disk, with every step logged; a step can be made to fail, or the run stopped just before it.
class WatchedDisk : public HistoryDisk {
 public:
  Result<void> write_history(const DeliveryHistory& history, const std::filesystem::path& path) override {
    if (step("write delivered.json")) return Error{"failed"};
    return HistoryDisk::write_history(history, path);
  }
  int open_journal(const std::filesystem::path& journal, bool& created) override {
    if (step("open journal")) return -1;
    const int fd = HistoryDisk::open_journal(journal, created);
    if (created) steps.back() += " (made)";
    return fd;
  }
  bool flush_folder(const std::filesystem::path& folder) override {
    return !step("flush folder") && HistoryDisk::flush_folder(folder);
  }
  bool append(int fd, std::string_view bytes) override {
    return !step("append " + std::string(bytes)) && HistoryDisk::append(fd, bytes);
  }
  bool flush(int fd) override { return !step("flush journal") && HistoryDisk::flush(fd); }
  bool truncate(int fd, std::size_t size) override {
    return !step("truncate journal to " + std::to_string(size)) && HistoryDisk::truncate(fd, size);
  }
  bool remove_journal(const std::filesystem::path& journal) override {
    return !step("remove journal") && HistoryDisk::remove_journal(journal);
  }

  std::vector<std::string> steps;
  std::size_t crash_before = std::numeric_limits<std::size_t>::max();  // counted from 1
  std::size_t fail_at = std::numeric_limits<std::size_t>::max();
  std::vector<std::string> always_failing;  // steps whose name begins so

 private:
  std::size_t made = 0;  // steps begun, also those cleared from the log

  // Whether the step fails.
  bool step(std::string name) {
    if (++made == crash_before) throw Crash{};
    for (const auto& failing : always_failing) {
      if (name.starts_with(failing)) fail_at = made;
    }
    steps.push_back(std::move(name));
    return made == fail_at;
  }
};

std::string line(const std::string& key, std::int64_t seconds) {
  return "[\"" + key + "\"," + std::to_string(seconds) + "]\n";
}

DeliveryHistory::Map stored(const std::filesystem::path& path) {
  auto read = StoredHistory::read(path);
  EXPECT_TRUE(read.ok()) << read.error();
  return read ? read->ids() : DeliveryHistory::Map{};
}

// What delivered.json alone holds: the history read with no record left in the journal.
DeliveryHistory::Map folded(const std::filesystem::path& path) {
  const auto journal = journal_path(path);
  EXPECT_FALSE(std::filesystem::exists(journal) && std::filesystem::file_size(journal) > 0) << "records left in the journal";
  return stored(path);
}

class StoredHistoryTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return folder / "delivered.json"; }
  std::filesystem::path journal() const { return folder / "delivered.journal"; }

  TempFolder folder;
  FakeWallClock clock{kNow};
};

TEST_F(StoredHistoryTest, ARecordIsAppendedAndFlushedBeforeItReturns) {
  WatchedDisk disk;
  auto history = StoredHistory::open(file(), disk);
  ASSERT_TRUE(history.ok()) << history.error();
  EXPECT_TRUE(disk.steps.empty()) << "nothing to fold, nothing written at start";

  ASSERT_TRUE(history->record(std::vector<std::string>{"t:1", "t:2"}, clock));
  EXPECT_EQ(disk.steps, (std::vector<std::string>{"open journal (made)", "flush folder",
                                                  "append " + line("t:1", kNow) + line("t:2", kNow),
                                                  "flush journal"}));
  clock.set(kNow + 5);
  disk.steps.clear();
  ASSERT_TRUE(history->record(std::vector<std::string>{"u:\"q\"\n"}, clock));
  EXPECT_EQ(disk.steps, (std::vector<std::string>{"append [\"u:\\\"q\\\"\\n\"," + std::to_string(kNow + 5) + "]\n",
                                                  "flush journal"}))
      << "the journal is open and its folder flushed already";
  EXPECT_FALSE(std::filesystem::exists(file())) << "delivered.json is not rewritten for a record";
  EXPECT_EQ(stored(file()), history->history().ids());
}

TEST_F(StoredHistoryTest, TheJournalIsFoldedWhenItWouldOutgrowItsShare) {
  // Under 256 KiB of delivered.json the floor holds; past it, a quarter of the file.
  for (const std::size_t entries : {std::size_t{10}, std::size_t{20'000}}) {
    SCOPED_TRACE(entries);
    TempFolder here;
    DeliveryHistory::Map ids;
    for (std::size_t i = 0; i < entries; ++i) ids.emplace("old:" + std::to_string(100'000 + i), kNow - 100);
    ASSERT_TRUE(write_delivery_history(DeliveryHistory(ids), here / "delivered.json"));
    const std::size_t share = std::max(kJournalFloorBytes, std::filesystem::file_size(here / "delivered.json") / 4);

    WatchedDisk disk;
    auto history = StoredHistory::open(here / "delivered.json", disk);
    ASSERT_TRUE(history.ok());
    std::size_t journal_bytes = 0;
    for (int i = 0;; ++i) {
      const std::string key = "new:" + std::to_string(100'000 + i) + std::string(200, 'n');
      const std::size_t bytes = line(key, kNow).size();
      disk.steps.clear();
      ASSERT_TRUE(history->record(std::vector<std::string>{key}, clock));
      if (journal_bytes + bytes <= share) {
        ASSERT_EQ(disk.steps.back(), "flush journal") << i;
        journal_bytes += bytes;
        ASSERT_EQ(std::filesystem::file_size(here / "delivered.journal"), journal_bytes);
        continue;
      }
      EXPECT_EQ(disk.steps,
                (std::vector<std::string>{"write delivered.json", "flush folder", "truncate journal to 0"}));
      break;
    }
    // delivered.json alone holds the history, in the one format a reader that knows nothing of the journal reads.
    EXPECT_EQ(std::filesystem::file_size(here / "delivered.journal"), 0u);
    EXPECT_EQ(read_file(here / "delivered.json"), *serialize_delivered(history->history()));
  }
}

TEST_F(StoredHistoryTest, JournalLinesAreReadOrRefused) {
  struct Case {
    std::string name;
    std::string journal;
    std::optional<DeliveryHistory::Map> ids;  // none: refused
  };
  const std::vector<Case> cases = {
      {"empty", "", DeliveryHistory::Map{{"f:1", kNow - 10}}},
      {"records over the file", line("a:1", kNow) + line("f:1", kNow + 1),
       DeliveryHistory::Map{{"a:1", kNow}, {"f:1", kNow + 1}}},
      {"a write cut short", line("a:1", kNow) + "[\"b:1\",18", DeliveryHistory::Map{{"a:1", kNow}, {"f:1", kNow - 10}}},
      {"zeros after the last record", line("a:1", kNow) + std::string(100, '\0'),
       DeliveryHistory::Map{{"a:1", kNow}, {"f:1", kNow - 10}}},
      {"escaped quotes and line feeds", "[\"a:\\\"1\\\"\\n2\",5]\n", DeliveryHistory::Map{{"a:\"1\"\n2", 5}, {"f:1", kNow - 10}}},
      {"records prune as they did", line("a:1", kNow + 172'790),
       DeliveryHistory::Map{{"a:1", kNow + 172'790}}},
      {"an empty line", line("a:1", kNow) + "\n", std::nullopt},
      {"damage before a record", "nope\n" + line("a:1", kNow), std::nullopt},
      {"no time", "[\"a:1\"]\n", std::nullopt},
      {"a third element", "[\"a:1\",5,6]\n", std::nullopt},
      {"time first", "[5,\"a:1\"]\n", std::nullopt},
      {"negative time", "[\"a:1\",-1]\n", std::nullopt},
      {"fraction", "[\"a:1\",1.5]\n", std::nullopt},
      {"an object", "{\"a:1\":5}\n", std::nullopt},
      {"not UTF-8", "[\"\xFF\",5]\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder here;
    write_file(here / "delivered.json", R"({"ids":{"f:1":1799999990}})");
    write_file(here / "delivered.journal", c.journal);
    const auto opened = StoredHistory::open(here / "delivered.json");
    if (!c.ids) {
      EXPECT_EQ(opened.error(), kUnreadable);
      EXPECT_EQ(read_file(here / "delivered.journal"), c.journal) << "a refused journal is left as it was";
      continue;
    }
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened->history().ids(), *c.ids);
    // Folded at start: delivered.json alone holds it, and nothing of a cut-short write is left to follow.
    EXPECT_EQ(folded(here / "delivered.json"), *c.ids);
  }
}

TEST_F(StoredHistoryTest, AJournalThatCannotBeReadRefusesTheHistory) {
  std::filesystem::create_directory(journal());
  EXPECT_EQ(StoredHistory::open(file()).error(), kUnreadable);
  std::filesystem::remove(journal());

  // One byte more than any journal the program writes; its content is never looked at.
  write_file(journal(), line("a:1", kNow));
  std::filesystem::resize_file(journal(), kJournalMaxBytes + 1);
  EXPECT_EQ(StoredHistory::open(file()).error(), kUnreadable);
  std::filesystem::resize_file(journal(), kJournalMaxBytes);
  EXPECT_TRUE(StoredHistory::read(file()).ok()) << "zeros after the last record are a write cut short";
}

TEST_F(StoredHistoryTest, ACutShortWriteIsCutBeforeTheNextRecordWhenTheStartFoldFails) {
  write_file(journal(), line("a:1", kNow) + "[\"b:");
  std::filesystem::create_directory(folder / "delivered.tmp");  // delivered.json cannot be written
  auto history = StoredHistory::open(file());
  ASSERT_TRUE(history.ok()) << history.error();
  ASSERT_TRUE(history->record(std::vector<std::string>{"c:1"}, clock));
  EXPECT_EQ(read_file(journal()), line("a:1", kNow) + line("c:1", kNow));
  EXPECT_EQ(stored(file()), (DeliveryHistory::Map{{"a:1", kNow}, {"c:1", kNow}}));
}

TEST_F(StoredHistoryTest, AfterAFailedWriteTheNextRecordStoresTheWholeHistory) {
  // The journal cannot be made, its folder not flushed, or its append or flush fails.
  for (const std::size_t failing : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}}) {
    SCOPED_TRACE(failing);
    TempFolder here;
    WatchedDisk disk;
    disk.fail_at = failing;
    auto history = StoredHistory::open(here / "delivered.json", disk);
    ASSERT_TRUE(history.ok());
    EXPECT_EQ(history->record(std::vector<std::string>{"t:1"}, clock).error(), kNotSaved);
    EXPECT_TRUE(history->contains("t:1")) << "the record stays in memory";
    disk.steps.clear();
    ASSERT_TRUE(history->record(std::vector<std::string>{"t:2"}, clock));
    EXPECT_EQ(disk.steps.front(), "write delivered.json") << "nothing is appended after a failed append";
    EXPECT_EQ(folded(here / "delivered.json"), (DeliveryHistory::Map{{"t:1", kNow}, {"t:2", kNow}}));
    EXPECT_EQ(history->history().ids(), (DeliveryHistory::Map{{"t:1", kNow}, {"t:2", kNow}}));
  }

  // A fold whose folder flush fails keeps the journal, the one copy of its records surely on disk, and the
  // next record folds again.
  {
    TempFolder here;
    WatchedDisk disk;
    auto history = StoredHistory::open(here / "delivered.json", disk);
    ASSERT_TRUE(history.ok());
    ASSERT_TRUE(history->record(std::vector<std::string>{"t:1"}, clock));
    const std::string big = "t:" + std::string(kJournalFloorBytes, 'x');
    disk.fail_at = 6;  // after the journal's open, folder flush, append and flush: the fold's write, its flush
    EXPECT_EQ(history->record(std::vector<std::string>{big}, clock).error(), kNotSaved);
    EXPECT_EQ(read_file(here / "delivered.journal"), line("t:1", kNow));
    disk.steps.clear();
    ASSERT_TRUE(history->record(std::vector<std::string>{"t:2"}, clock));
    EXPECT_EQ(disk.steps, (std::vector<std::string>{"write delivered.json", "flush folder", "truncate journal to 0"}));
    EXPECT_EQ(stored(here / "delivered.json"), (DeliveryHistory::Map{{"t:1", kNow}, {big, kNow}, {"t:2", kNow}}));
  }

  // A journal that can be neither emptied nor removed after a fold: every record writes delivered.json.
  WatchedDisk disk;
  disk.fail_at = 3;
  disk.always_failing = {"truncate", "remove"};
  auto history = StoredHistory::open(file(), disk);
  ASSERT_TRUE(history.ok());
  EXPECT_EQ(history->record(std::vector<std::string>{"t:1"}, clock).error(), kNotSaved);
  for (const char* key : {"t:2", "t:3"}) {
    disk.steps.clear();
    ASSERT_TRUE(history->record(std::vector<std::string>{key}, clock)) << "delivered.json holds it";
    EXPECT_EQ(disk.steps.front(), "write delivered.json");
    EXPECT_EQ(disk.steps.back(), "remove journal");
  }
  EXPECT_EQ(folded(file()), (DeliveryHistory::Map{{"t:1", kNow}, {"t:2", kNow}, {"t:3", kNow}}));
}

// The records a run makes, each a group; the fourth passes the journal's floor alone and so is folded.
const std::vector<std::vector<std::string>> kGroups = {
    {"t:1", "t:2"}, {"t:3"}, {"t:" + std::string(kJournalFloorBytes, 'x')}, {"t:4"}, {"t:5", "t:6"}};

TEST_F(StoredHistoryTest, ACrashAtAnyStepNeitherLosesARecordNorAddsOneNeverMade) {
  // Found at start: a file with an entry due for pruning, and a journal with a record and a cut-short write.
  const std::string initial_file = R"({"ids":{"old:1":1799827200,"f:1":1799999990}})";
  const std::string initial_journal = line("j:1", kNow - 5) + "[\"j:2";
  // Each run goes one step further before its crash, until a run has no crash at all.
  for (std::size_t crash_before = 1;; ++crash_before) {
    SCOPED_TRACE(crash_before);
    TempFolder here;
    write_file(here / "delivered.json", initial_file);
    write_file(here / "delivered.journal", initial_journal);
    WatchedDisk disk;
    disk.crash_before = crash_before;

    DeliveryHistory acknowledged(DeliveryHistory::Map{{"old:1", kNow - 172'800}, {"f:1", kNow - 10}});
    acknowledged.record("j:1", kNow - 5);
    std::optional<DeliveryHistory> with_the_next;  // with the group under way when the crash came
    bool crashed = false;
    try {
      auto history = StoredHistory::open(here / "delivered.json", disk);
      ASSERT_TRUE(history.ok());
      for (const auto& group : kGroups) {
        with_the_next = acknowledged;
        for (const auto& key : group) with_the_next->record(key, kNow);
        ASSERT_TRUE(history->record(group, clock));
        acknowledged = *with_the_next;
        with_the_next.reset();
      }
    } catch (const Crash&) {
      crashed = true;
    }

    // The next start reads one of the two histories, and starts cleanly from it.
    auto reopened = StoredHistory::open(here / "delivered.json");
    ASSERT_TRUE(reopened.ok()) << reopened.error();
    const auto& ids = reopened->history().ids();
    EXPECT_TRUE(ids == acknowledged.ids() || (with_the_next && ids == with_the_next->ids()))
        << ids.size() << " entries, steps: " << disk.steps.size();
    ASSERT_TRUE(reopened->record(std::vector<std::string>{"after:1"}, clock));
    EXPECT_EQ(stored(here / "delivered.json"), reopened->history().ids());
    if (!crashed) {
      EXPECT_GT(crash_before, 8u) << "the runs went through a start fold, appends and a fold";
      break;
    }
  }
}

TEST_F(StoredHistoryTest, RestartsReadBackTheHistoryAsOne) {
  // Records over four days in runs of a few, with restarts between them, against one history in memory.
  DeliveryHistory one;
  std::int64_t now = kNow;
  for (int run = 0; run < 6; ++run) {
    auto history = StoredHistory::open(file());
    ASSERT_TRUE(history.ok()) << history.error();
    ASSERT_TRUE(history->history().ids() == one.ids()) << "run " << run;
    for (int group = 0; group < 4; ++group) {
      now += 4 * 3600;
      clock.set(now);
      std::vector<std::string> keys = {"r" + std::to_string(run) + ":" + std::to_string(group), "same:1"};
      if (group == 2) keys.push_back("q:\"" + std::to_string(run) + "\"\n");
      for (const auto& key : keys) one.record(key, static_cast<std::uint64_t>(now));
      ASSERT_TRUE(history->record(keys, clock));
      ASSERT_EQ(stored(file()), one.ids()) << "run " << run << " group " << group;
    }
  }
  EXPECT_FALSE(one.contains("r0:0")) << "records older than 48 hours went";
  EXPECT_TRUE(one.contains("r5:0"));
}

}  // namespace
}  // namespace varno::delivery
