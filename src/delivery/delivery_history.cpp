/*
 * Keeps the delivery history in memory and turns it into JSON and back. The map holds the entries,
 * by_age_ orders the same entries by time, and entry_bytes_ holds their written size; each change
 * must update all three. Recording first drops expired entries, then stores the key, then sheds
 * old ones if the file would pass its cap. Writing to disk is a separate step for the caller.
 */
#include "delivery/delivery_history.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "common/atomic_file.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/whole_file.h"
#include "delivery/record_reading.h"

namespace varno::delivery {
namespace {

const records::Shape delivered_shape{"struct Delivered", {"ids"}, {true}, 1};

DeliveryHistory::Map parse_ids(json::Reader& reader) {
  const json::Kind kind = reader.peek();
  if (kind != json::Kind::object) {
    reader.fail("invalid type for field \"ids\" of struct Delivered: expected an object, found " +
                std::string(json::describe(kind)));
  }
  DeliveryHistory::Map ids;
  reader.begin_object();
  while (auto member = reader.next_member()) {
    const std::uint64_t seconds = records::read_unsigned_integer(reader, "a time of struct Delivered");
    ids.insert_or_assign(std::move(member->name), seconds);  // a key given twice: the later wins
  }
  return ids;
}

// {"ids":{ and }}, less the comma that the last entry does not have.
constexpr std::size_t kFrameBytes = 10 - 1;

std::size_t decimal_digits(std::uint64_t value) {
  // Zero still takes one digit; 172800 takes six.
  std::size_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

// "key":seconds and a comma.
std::size_t entry_bytes(std::string_view key, std::uint64_t seconds) {
  // The string size includes the quotes: "a:1" at 1700000000 counts 5 + 1 + 10 + 1 = 17, and with
  // the frame's 9 the file has 26 bytes.
  return json::string_size(key) + 1 + decimal_digits(seconds) + 1;
}

}  // namespace

std::string delivery_key(std::string_view audience, std::string_view id) {
  std::string key;
  key.reserve(audience.size() + 1 + id.size());
  key.append(audience).append(1, ':').append(id);
  return key;
}

// The index is built from ids_, not from the parameter, because its views must point at keys the
// map owns. Map nodes stay in place when the map is moved, so the views survive a move.
DeliveryHistory::DeliveryHistory(Map ids) : ids_(std::move(ids)) {
  for (const auto& [key, seconds] : ids_) {
    entry_bytes_ += entry_bytes(key, seconds);
    by_age_.emplace(seconds, key);
  }
}

std::size_t DeliveryHistory::serialized_size() const {
  // With no entries there is no comma to leave out, so the full 10 bytes of the frame count.
  return ids_.empty() ? kFrameBytes + 1 : kFrameBytes + entry_bytes_;
}

void DeliveryHistory::erase_entry(Map::iterator entry) {
  entry_bytes_ -= entry_bytes(entry->first, entry->second);
  // The index entry goes first, while the key its view points at still exists.
  by_age_.erase({entry->second, entry->first});
  ids_.erase(entry);
}

void DeliveryHistory::record(std::string key, std::uint64_t now) {
  // An entry goes when now - stored >= the lifetime; the oldest go first.
  if (now >= kHistoryLifetimeSeconds) {
    // The guard above keeps the unsigned subtraction from wrapping when the clock is near zero. At
    // now = 1000000 the limit is 827200: an entry of that second goes, one of 827201 stays.
    while (!by_age_.empty() && by_age_.begin()->first <= now - kHistoryLifetimeSeconds) {
      erase_entry(ids_.find(by_age_.begin()->second));
    }
  }
  const std::size_t bytes = entry_bytes(key, now);
  if (kFrameBytes + bytes > data_file_max_bytes) return;
  const auto [entry, added] = ids_.try_emplace(std::move(key), now);
  // A known key leaves the count and the index under its old time before that time is overwritten;
  // afterwards its index entry could not be found.
  if (!added) {
    entry_bytes_ -= entry_bytes(entry->first, entry->second);
    by_age_.erase({entry->second, entry->first});
    entry->second = now;
  }
  // The view is taken from the map's key, as the parameter is gone after this call.
  by_age_.emplace(now, entry->first);
  entry_bytes_ += bytes;
  if (serialized_size() > data_file_max_bytes) shed_oldest(entry);
}

void DeliveryHistory::shed_oldest(Map::const_iterator kept) {
  // Of one second, the first in byte order goes first: the index's own order.
  for (auto aged = by_age_.begin(); aged != by_age_.end() && serialized_size() > data_file_max_bytes;) {
    // The successor is fetched first because erase_entry removes the current element from the set
    // being walked. The kept key can turn up before the end, since after a clock change other
    // entries may have later times.
    const auto next = std::next(aged);
    if (aged->second != kept->first) erase_entry(ids_.find(aged->second));
    aged = next;
  }
}

Result<DeliveryHistory> read_delivered(std::string_view text) {
  return json::read_document(text, [](json::Reader& reader) {
    DeliveryHistory::Map ids;
    // The record has a single field, so its index is not needed.
    records::read_record(reader, delivered_shape, [&](std::size_t) { ids = parse_ids(reader); });
    return DeliveryHistory(std::move(ids));
  });
}

std::optional<std::string> serialize_delivered(const DeliveryHistory& history) {
  std::string out;
  out.reserve(history.serialized_size());
  out += "{\"ids\":{";
  bool first = true;
  for (const auto& [key, seconds] : history.ids()) {
    if (!first) out += ',';
    first = false;
    // One key that cannot be written gives up the whole text, so no partial history reaches the
    // file.
    if (!json::append_string(out, key)) return std::nullopt;
    out += ':';
    out += std::to_string(seconds);
  }
  out += "}}";
  return out;
}

std::uint64_t unix_seconds(const preferences::WallClock& clock) {
  const std::int64_t now = clock.utc_now();
  // Cast directly, -1 would become the largest 64-bit value and make nearly every entry look
  // expired.
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

void record_delivery(DeliveryHistory& history, std::string key, const preferences::WallClock& clock) {
  history.record(std::move(key), unix_seconds(clock));
}

Result<void> write_delivery_history(const DeliveryHistory& history, const std::filesystem::path& path) {
  // The text is complete before the file is touched.
  const auto bytes = serialize_delivered(history);
  if (!bytes || write_file_atomically(path, *bytes) != AtomicWrite::written) {
    return Error{std::string(kHistoryNotSaved)};
  }
  return {};
}

}  // namespace varno::delivery
