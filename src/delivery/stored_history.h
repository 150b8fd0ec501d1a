#pragma once

// The delivery history as kept on disk: delivered.json, and beside it a journal of what was recorded since
// delivered.json was last written. Recording a group then costs one small append and flush, whatever the
// history's size; the journal is folded into delivered.json at start and whenever it would outgrow a share of
// it. delivered.json keeps its one format, so a program that knows nothing of the journal still reads it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/whole_file.h"
#include "delivery/delivery_history.h"
#include "preferences/alerts_paused.h"

namespace varno::delivery {

// One line per recorded key: a JSON array of the key and its second, ["team:12",1800000000], and a line feed.
inline constexpr std::string_view kJournalFileName = "delivered.journal";
// The journal is folded before it passes a quarter of delivered.json, or this much for a small history.
inline constexpr std::size_t kJournalFloorBytes = std::size_t{64} << 10;
// So no journal this program writes is larger than a quarter of the largest delivered.json.
inline constexpr std::size_t kJournalMaxBytes = data_file_max_bytes / 4;

// The journal beside delivered.json.
std::filesystem::path journal_path(const std::filesystem::path& history_path);

// The complete lines of a journal, applied to `history` as the records they were. The text after the last
// line feed is a write cut short by a crash and is left out. Fails with the reader's description when a
// complete line is no record.
struct JournalRead {
  std::size_t complete_bytes = 0;  // up to and with the last line feed
};
Result<JournalRead> apply_journal(std::string_view text, DeliveryHistory& history);

// The disk steps of keeping the history, one call each; tests put their own in to watch the order or to
// stop after any step as a crash would.
class HistoryDisk {
 public:
  virtual ~HistoryDisk() = default;
  // write_delivery_history: delivered.json replaced atomically and flushed.
  virtual Result<void> write_history(const DeliveryHistory& history, const std::filesystem::path& path);
  // Opens the journal for appending, making it when it is not there; -1 on failure.
  virtual int open_journal(const std::filesystem::path& journal, bool& created);
  virtual bool flush_folder(const std::filesystem::path& folder);
  virtual bool append(int fd, std::string_view bytes);
  virtual bool flush(int fd);
  virtual bool truncate(int fd, std::size_t size);
  virtual bool remove_journal(const std::filesystem::path& journal);
};
HistoryDisk& system_history_disk();

class StoredHistory {
 public:
  // delivered.json at `history_path` with the journal beside it applied, each read under its cap; then the
  // journal folded into delivered.json (if that fails, it stays for the next record to fold). "Cannot read
  // notification history — restart after checking app data" when either cannot be read or holds no record.
  static Result<StoredHistory> open(std::filesystem::path history_path, HistoryDisk& disk = system_history_disk());

  // What open would read, without writing anything.
  static Result<DeliveryHistory> read(const std::filesystem::path& history_path);

  StoredHistory(StoredHistory&& other) noexcept;
  StoredHistory& operator=(StoredHistory&&) = delete;
  ~StoredHistory();

  const DeliveryHistory& history() const { return history_; }
  bool contains(std::string_view key) const { return history_.contains(key); }

  // Records each key of a shown (or paused) group at the clock's current second and has them on disk before
  // it returns: appended to the journal and flushed, or, when the journal would outgrow its share, the whole
  // history written to delivered.json. "Cannot save notification delivery history" on a failure; the records
  // stay in memory and the next record writes the whole history.
  Result<void> record(std::span<const std::string> keys,
                      const preferences::WallClock& clock = preferences::system_wall_clock());

 private:
  StoredHistory(std::filesystem::path history_path, HistoryDisk& disk, DeliveryHistory history);

  // The whole history into delivered.json, then the journal emptied.
  Result<void> fold();
  Result<void> append(std::string_view lines);
  // Empties the journal, or removes it when it cannot be emptied; false when neither worked.
  bool reset_journal();
  void close_journal();

  std::filesystem::path history_path_;
  std::filesystem::path journal_path_;
  HistoryDisk* disk_;
  DeliveryHistory history_;
  int journal_fd_ = -1;
  std::size_t journal_bytes_ = 0;  // of whole records: what the next append follows
  std::size_t folded_bytes_ = 0;   // delivered.json as last read or written
  // After a failed write the journal may miss records or end in part of one: nothing more is appended
  // until the whole history is in delivered.json again.
  bool fold_next_ = false;
};

}  // namespace varno::delivery
