#pragma once

// The 48-hour delivery history: which notifications were shown (or held back by a pause) already, kept
// in delivered.json in the data folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "preferences/alerts_paused.h"

namespace varno::delivery {

inline constexpr std::string_view kHistoryFileName = "delivered.json";
inline constexpr std::string_view kHistoryUnreadable =
    "Cannot read notification history \u2014 restart after checking app data";
inline constexpr std::string_view kHistoryNotSaved = "Cannot save notification delivery history";

// Entries this old (or older) go at the next record.
inline constexpr std::uint64_t kHistoryLifetimeSeconds = 172'800;

// A notification's key in the history: the batch's audience, ":" and the notification's id, unescaped.
std::string delivery_key(std::string_view audience, std::string_view id);

// Delivery key to the UTC Unix second at which it was recorded, in ascending byte order of the keys.
//
// Its delivered.json never grows past the cap its reader takes (data_file_max_bytes), or the next start
// would refuse it and show nothing ever again: a record that would pass the cap sheds the oldest entries
// first, since showing an old notification twice beats showing none.
class DeliveryHistory {
 public:
  using Map = std::map<std::string, std::uint64_t, std::less<>>;

  DeliveryHistory() = default;
  explicit DeliveryHistory(Map ids);
  // A copy indexes its own entries.
  DeliveryHistory(const DeliveryHistory& other) : DeliveryHistory(other.ids_) {}
  DeliveryHistory& operator=(const DeliveryHistory& other) { return *this = DeliveryHistory(other); }
  DeliveryHistory(DeliveryHistory&&) = default;
  DeliveryHistory& operator=(DeliveryHistory&&) = default;

  const Map& ids() const { return ids_; }
  // Whatever the entry's age: only recording prunes.
  bool contains(std::string_view key) const { return ids_.find(key) != ids_.end(); }

  // Removes every entry whose age at `now` is 48 hours or more (an entry from the future has age 0), then
  // sets the key to `now`. If the history's file would then pass the cap, the entries recorded longest ago
  // go (of one second, the first in byte order), never the key just recorded. A key too long to fit the
  // cap even alone is not recorded at all.
  void record(std::string key, std::uint64_t now);

  // The length of delivered.json as serialize_delivered writes it, kept as entries come and go.
  std::size_t serialized_size() const;

 private:
  void erase_entry(Map::iterator entry);
  // Removes entries other than `kept`, oldest first, until the file fits the cap.
  void shed_oldest(Map::const_iterator kept);

  Map ids_;
  // The bytes of every entry in the file: its key and time written as a member, and a separating comma.
  std::size_t entry_bytes_ = 0;
  // Every entry by its time, then its key (a view of the map's own): the order in which entries fall due and
  // go at the cap, so that neither needs a pass over the whole history.
  std::set<std::pair<std::uint64_t, std::string_view>> by_age_;
};

// The content of delivered.json: the object {"ids":{...}} or the array [{...}]. Another key beside `ids`
// is skipped; a key given twice inside `ids` keeps its later value. Fails with the reader's description,
// which names "struct Delivered".
Result<DeliveryHistory> read_delivered(std::string_view text);

// Compact JSON, keys in byte order; nothing when a key is not valid UTF-8.
std::optional<std::string> serialize_delivered(const DeliveryHistory& history);

// The clock's current second (0 before 1970).
std::uint64_t unix_seconds(const preferences::WallClock& clock);

// Records one notification at the clock's current second.
void record_delivery(DeliveryHistory& history, std::string key,
                     const preferences::WallClock& clock = preferences::system_wall_clock());

// Replaces delivered.json at `path` atomically; "Cannot save notification delivery history" on any failure,
// the file then as it was.
Result<void> write_delivery_history(const DeliveryHistory& history, const std::filesystem::path& path);

}  // namespace varno::delivery
