#include "delivery/delivery_history.h"

#include <algorithm>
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

std::uint64_t oldest_of(const DeliveryHistory::Map& ids) {
  std::uint64_t oldest = std::numeric_limits<std::uint64_t>::max();
  for (const auto& entry : ids) oldest = std::min(oldest, entry.second);
  return oldest;
}

}  // namespace

std::string delivery_key(std::string_view audience, std::string_view id) {
  std::string key;
  key.reserve(audience.size() + 1 + id.size());
  key.append(audience).append(1, ':').append(id);
  return key;
}

DeliveryHistory::DeliveryHistory(Map ids) : ids_(std::move(ids)), oldest_(oldest_of(ids_)) {}

void DeliveryHistory::record(std::string key, std::uint64_t now) {
  // An entry goes when now - stored >= the lifetime, so only when some entry is that old.
  if (now >= kHistoryLifetimeSeconds && oldest_ <= now - kHistoryLifetimeSeconds) {
    std::erase_if(ids_, [now](const auto& entry) { return entry.second <= now - kHistoryLifetimeSeconds; });
    oldest_ = oldest_of(ids_);
  }
  ids_.insert_or_assign(std::move(key), now);
  oldest_ = std::min(oldest_, now);
}

Result<DeliveryHistory> read_delivered(std::string_view text) {
  return json::read_document(text, [](json::Reader& reader) {
    DeliveryHistory::Map ids;
    records::read_record(reader, delivered_shape, [&](std::size_t) { ids = parse_ids(reader); });
    return DeliveryHistory(std::move(ids));
  });
}

Result<DeliveryHistory> load_delivery_history(const std::filesystem::path& path) {
  auto file = read_whole_file(path, data_file_max_bytes);
  if (!file) return Error{std::string(kHistoryUnreadable)};
  if (!file.value()) return DeliveryHistory{};
  auto history = read_delivered(*file.value());
  if (!history) return Error{std::string(kHistoryUnreadable)};
  return history;
}

std::optional<std::string> serialize_delivered(const DeliveryHistory& history) {
  std::string out = "{\"ids\":{";
  bool first = true;
  for (const auto& [key, seconds] : history.ids()) {
    if (!first) out += ',';
    first = false;
    if (!json::append_string(out, key)) return std::nullopt;
    out += ':';
    out += std::to_string(seconds);
  }
  out += "}}";
  return out;
}

void record_delivery(DeliveryHistory& history, std::string key, const preferences::WallClock& clock) {
  const std::int64_t now = clock.utc_now();
  history.record(std::move(key), now < 0 ? 0 : static_cast<std::uint64_t>(now));
}

Result<void> write_delivery_history(const DeliveryHistory& history, const std::filesystem::path& path) {
  const auto bytes = serialize_delivered(history);
  if (!bytes || write_file_atomically(path, *bytes) != AtomicWrite::written) {
    return Error{std::string(kHistoryNotSaved)};
  }
  return {};
}

}  // namespace varno::delivery
