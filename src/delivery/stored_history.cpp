#include "delivery/stored_history.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/atomic_file.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "delivery/record_reading.h"

namespace varno::delivery {
namespace {

// ["key",seconds] and a line feed; false, with nothing appended, for a key that is not valid UTF-8.
bool append_journal_line(std::string& out, std::string_view key, std::uint64_t seconds) {
  const std::size_t start = out.size();
  out += '[';
  if (!json::append_string(out, key)) {
    out.resize(start);
    return false;
  }
  out += ',';
  out += std::to_string(seconds);
  out += "]\n";
  return true;
}

void read_journal_line(json::Reader& reader, DeliveryHistory& history) {
  if (reader.peek() != json::Kind::array) reader.fail("a journal record must be an array of a key and a time");
  reader.begin_array();
  if (!reader.next_element() || reader.peek() != json::Kind::string) reader.fail("a journal record needs a key");
  std::string key = reader.read_string();
  if (!reader.next_element()) reader.fail("a journal record needs a time");
  const std::uint64_t seconds = records::read_unsigned_integer(reader, "the time of a journal record");
  if (reader.next_element()) reader.fail("a journal record holds a key and a time only");
  history.record(std::move(key), seconds);
}

}  // namespace

std::filesystem::path journal_path(const std::filesystem::path& history_path) {
  return history_path.parent_path() / kJournalFileName;
}

Result<JournalRead> apply_journal(std::string_view text, DeliveryHistory& history) {
  JournalRead read;
  for (std::size_t end; (end = text.find('\n', read.complete_bytes)) != std::string_view::npos;) {
    const auto line = text.substr(read.complete_bytes, end - read.complete_bytes);
    // Each line is recorded again, in order and at its own second: as the record it stands for did, it
    // prunes what had expired by then and, at the history's cap, may shed the oldest entry.
    auto applied = json::read_document(line, [&](json::Reader& reader) {
      read_journal_line(reader, history);
      return true;
    });
    if (!applied) return Error{applied.error()};
    read.complete_bytes = end + 1;
  }
  return read;
}

Result<void> HistoryDisk::write_history(const DeliveryHistory& history, const std::filesystem::path& path) {
  return write_delivery_history(history, path);
}

int HistoryDisk::open_journal(const std::filesystem::path& journal, bool& created) {
  constexpr int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(journal.c_str(), flags | O_CREAT | O_EXCL, 0600);
  created = fd >= 0;
  if (fd < 0 && errno == EEXIST) fd = ::open(journal.c_str(), flags);
  return fd;
}

bool HistoryDisk::flush_folder(const std::filesystem::path& folder) { return varno::flush_folder(folder); }

bool HistoryDisk::append(int fd, std::string_view bytes) { return write_all(fd, bytes); }

bool HistoryDisk::flush(int fd) { return ::fdatasync(fd) == 0; }

bool HistoryDisk::truncate(int fd, std::size_t size) { return ::ftruncate(fd, static_cast<off_t>(size)) == 0; }

bool HistoryDisk::remove_journal(const std::filesystem::path& journal) {
  return ::unlink(journal.c_str()) == 0 || errno == ENOENT;
}

HistoryDisk& system_history_disk() {
  static HistoryDisk disk;
  return disk;
}

namespace {

struct ReadStore {
  DeliveryHistory history;
  std::size_t file_bytes = 0;
  std::optional<JournalRead> journal;  // none when there is no journal
  std::size_t journal_bytes = 0;       // all of it, with a cut-short tail
};

Result<ReadStore> read_store(const std::filesystem::path& history_path) {
  ReadStore store;
  // The same cap the history keeps its file within.
  auto file = read_whole_file(history_path, data_file_max_bytes);
  if (!file) return Error{std::string(kHistoryUnreadable)};
  if (file.value()) {
    auto history = read_delivered(*file.value());
    if (!history) return Error{std::string(kHistoryUnreadable)};
    store.history = std::move(*history);
    store.file_bytes = file.value()->size();
  }
  // The writer folds before the journal passes a quarter of the largest delivered.json.
  auto journal = read_whole_file(journal_path(history_path), kJournalMaxBytes);
  if (!journal) return Error{std::string(kHistoryUnreadable)};
  if (journal.value()) {
    // A complete line that is no record is damage, as an unreadable delivered.json is: refusing it tells the
    // user, where skipping it would show again, unannounced, whatever it held.
    auto applied = apply_journal(*journal.value(), store.history);
    if (!applied) return Error{std::string(kHistoryUnreadable)};
    store.journal = *applied;
    store.journal_bytes = journal.value()->size();
  }
  return store;
}

}  // namespace

Result<DeliveryHistory> StoredHistory::read(const std::filesystem::path& history_path) {
  auto store = read_store(history_path);
  if (!store) return Error{store.error()};
  return std::move(store->history);
}

Result<StoredHistory> StoredHistory::open(std::filesystem::path history_path, HistoryDisk& disk) {
  auto store = read_store(history_path);
  if (!store) return Error{store.error()};
  StoredHistory stored(std::move(history_path), disk, std::move(store->history));
  stored.folded_bytes_ = store->file_bytes;
  if (store->journal_bytes > 0) {
    // A fold that fails now is no reason not to start: the records are read, and the next record folds.
    if (!stored.fold()) {
      bool created = false;
      stored.journal_fd_ = disk.open_journal(stored.journal_path_, created);
      // What follows the last whole record is cut before anything is appended after it.
      if (stored.journal_fd_ >= 0 && disk.truncate(stored.journal_fd_, store->journal->complete_bytes)) {
        stored.journal_bytes_ = store->journal->complete_bytes;
        stored.fold_next_ = false;
      }
    }
  }
  return stored;
}

StoredHistory::StoredHistory(std::filesystem::path history_path, HistoryDisk& disk, DeliveryHistory history)
    : history_path_(std::move(history_path)),
      journal_path_(journal_path(history_path_)),
      disk_(&disk),
      history_(std::move(history)) {}

StoredHistory::StoredHistory(StoredHistory&& other) noexcept
    : history_path_(std::move(other.history_path_)),
      journal_path_(std::move(other.journal_path_)),
      disk_(other.disk_),
      history_(std::move(other.history_)),
      journal_fd_(std::exchange(other.journal_fd_, -1)),
      journal_bytes_(other.journal_bytes_),
      folded_bytes_(other.folded_bytes_),
      fold_next_(other.fold_next_) {}

StoredHistory::~StoredHistory() { close_journal(); }

void StoredHistory::close_journal() {
  if (journal_fd_ >= 0) ::close(journal_fd_);
  journal_fd_ = -1;
}

Result<void> StoredHistory::record(std::span<const std::string> keys, const preferences::WallClock& clock) {
  std::string lines;
  bool writable = true;
  for (const std::string& key : keys) {
    const std::uint64_t now = unix_seconds(clock);
    const std::size_t before = lines.size();
    writable = append_journal_line(lines, key, now) && writable;
    history_.record(key, now);
    // A key too long for the history's file is not in it, and neither goes into the journal.
    if (!history_.contains(key)) lines.resize(before);
  }
  if (!writable) {
    fold_next_ = true;
    return Error{std::string(kHistoryNotSaved)};
  }
  if (fold_next_ || journal_bytes_ + lines.size() > std::max(kJournalFloorBytes, folded_bytes_ / 4)) return fold();
  return append(lines);
}

Result<void> StoredHistory::append(std::string_view lines) {
  if (journal_fd_ < 0) {
    bool created = false;
    journal_fd_ = disk_->open_journal(journal_path_, created);
    // A journal made now is found after a crash only once its folder is flushed too.
    if (journal_fd_ < 0 || (created && !disk_->flush_folder(journal_path_.parent_path()))) {
      fold_next_ = true;
      return Error{std::string(kHistoryNotSaved)};
    }
  }
  if (!disk_->append(journal_fd_, lines) || !disk_->flush(journal_fd_)) {
    fold_next_ = true;
    return Error{std::string(kHistoryNotSaved)};
  }
  journal_bytes_ += lines.size();
  return {};
}

Result<void> StoredHistory::fold() {
  fold_next_ = true;
  if (auto written = disk_->write_history(history_, history_path_); !written) return written;
  // The replace writes the folder too but cannot report it failing; until the rename is surely on disk, the
  // journal is the only durable copy of its records.
  if (!disk_->flush_folder(history_path_.parent_path())) return Error{std::string(kHistoryNotSaved)};
  folded_bytes_ = history_.serialized_size();
  // Only now that delivered.json holds every record may the journal go. A crash before it is emptied
  // leaves records that are in delivered.json already; applying them again changes nothing.
  fold_next_ = !reset_journal();
  return {};
}

bool StoredHistory::reset_journal() {
  if (journal_fd_ >= 0 && disk_->truncate(journal_fd_, 0)) {
    journal_bytes_ = 0;
    return true;
  }
  close_journal();
  if (!disk_->remove_journal(journal_path_)) return false;
  journal_bytes_ = 0;
  return true;
}

}  // namespace varno::delivery
