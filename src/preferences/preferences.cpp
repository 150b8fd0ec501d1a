/*
 * Reads, checks and writes the preferences of all accounts as JSON. load_preferences reads the
 * file, parse_preferences_map takes one account at a time, and read_record passes each value to
 * read_field. Reading checks only JSON types and integer widths; the allowed ranges are left to
 * validate_preferences, which load_preferences runs after the whole text has parsed. Saving goes
 * through serialize_preferences_map to an atomic write and does not validate, so callers must do
 * that first.
 */
#include "preferences/preferences.h"

#include <array>
#include <bitset>
#include <cmath>
#include <limits>

#include "common/atomic_file.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/whole_file.h"

namespace varno::preferences {
namespace {

// Indexed by the value of PreferencesField, so the order must match the enum. Both the key lookup
// and the array form cast between index and field.
constexpr std::array<std::string_view, preferences_field_count> field_names = {
    "zoom", "mutedUntil", "quietEnabled", "quietStart", "quietEnd", "groupUpdates", "autoUpdates"};

constexpr std::string_view record_name = "struct Preferences";

std::string field_text(PreferencesField field) {
  return "field \"" + std::string(preferences_field_name(field)) + "\" of " + std::string(record_name);
}

// Reports at the reader's current place, so it is called after peek and before the value is
// consumed. value_error takes a mark instead, because by then the number has been read.
[[noreturn]] void type_error(json::Reader& reader, PreferencesField field, std::string_view expected,
                             std::string_view found) {
  reader.fail("invalid type for " + field_text(field) + ": expected " + std::string(expected) + ", found " +
              std::string(found));
}

[[noreturn]] void value_error(json::Reader& reader, json::Mark at, PreferencesField field,
                              std::string_view expected) {
  reader.fail_at("invalid value for " + field_text(field) + ": expected " + std::string(expected), at);
}

// A number written without fraction or exponent, and where it starts.
struct Integer {
  json::Number number;
  json::Mark at;
};

Integer read_integer(json::Reader& reader, PreferencesField field, std::string_view expected) {
  const json::Kind kind = reader.peek();
  if (kind != json::Kind::number) type_error(reader, field, expected, json::describe(kind));
  const json::Mark at = reader.mark();
  const json::Number number = reader.read_number();
  // The spelling decides, not the value: 5.0 and 1e3 are refused although both are whole.
  if (!number.integer) {
    reader.fail_at("invalid type for " + field_text(field) + ": expected " + std::string(expected) +
                       ", found a number with a fraction or an exponent",
                   at);
  }
  return {number, at};
}

void read_field(json::Reader& reader, PreferencesField field, Preferences& out) {
  switch (field) {
    case PreferencesField::zoom: {
      const json::Kind kind = reader.peek();
      if (kind != json::Kind::number) type_error(reader, field, "a number", json::describe(kind));
      const json::Mark at = reader.mark();
      const auto value = json::to_double(reader.read_number());
      // Only the range of a double is checked here: a zoom of 9 is read and then refused by
      // validate_preferences.
      if (!value) value_error(reader, at, field, "a number within the range of a 64-bit float");
      out.zoom = *value;
      return;
    }
    case PreferencesField::mutedUntil: {
      constexpr std::string_view expected = "a whole number within the signed 64-bit range";
      const Integer integer = read_integer(reader, field, expected);
      const auto value = json::to_int64(integer.number);
      if (!value) value_error(reader, integer.at, field, expected);
      out.mutedUntil = *value;
      return;
    }
    case PreferencesField::quietStart:
    case PreferencesField::quietEnd: {
      constexpr std::string_view expected = "a whole number from 0 to 4294967295";
      const Integer integer = read_integer(reader, field, expected);
      const auto value = json::to_uint64(integer.number);
      // The bound is tested before the cast below, which would otherwise turn 4294967296 into 0. A
      // minute such as 1500 passes here and fails in validation.
      if (!value || *value > std::numeric_limits<std::uint32_t>::max()) {
        value_error(reader, integer.at, field, expected);
      }
      (field == PreferencesField::quietStart ? out.quietStart : out.quietEnd) = static_cast<std::uint32_t>(*value);
      return;
    }
    case PreferencesField::quietEnabled:
    case PreferencesField::groupUpdates:
    case PreferencesField::autoUpdates: {
      const json::Kind kind = reader.peek();
      if (kind != json::Kind::boolean) type_error(reader, field, "true or false", json::describe(kind));
      const bool value = reader.read_boolean();
      if (field == PreferencesField::quietEnabled) out.quietEnabled = value;
      if (field == PreferencesField::groupUpdates) out.groupUpdates = value;
      if (field == PreferencesField::autoUpdates) out.autoUpdates = value;
      return;
    }
  }
}

Preferences read_record(json::Reader& reader) {
  Preferences record;
  const json::Kind kind = reader.peek();
  if (kind == json::Kind::object) {
    std::bitset<preferences_field_count> seen;
    reader.begin_object();
    while (const auto member = reader.next_member()) {
      const auto field = match_preferences_field(member->name);
      if (!field) {
        reader.skip_value();
        continue;
      }
      const auto index = static_cast<std::size_t>(*field);
      // Tested before the value is read, so the error points at the second key whatever its value
      // is. Unknown keys are skipped above and may repeat.
      if (seen[index]) {
        reader.fail_at("duplicate field \"" + member->name + "\" in " + std::string(record_name), member->at);
      }
      seen[index] = true;
      read_field(reader, *field, record);
    }
  } else if (kind == json::Kind::array) {
    int index = 0;
    reader.begin_array();
    while (reader.next_element()) {
      // Checked before the cast, so index is always a valid field there. [1.5, 0, true] sets zoom,
      // mutedUntil and quietEnabled and leaves the other four at their defaults; an eighth value
      // is refused. The 7 in the message is written out and must follow preferences_field_count.
      if (index == preferences_field_count) {
        reader.peek();
        reader.fail(std::string(record_name) + " takes at most 7 values in array form");
      }
      read_field(reader, static_cast<PreferencesField>(index++), record);
    }
  } else {
    reader.fail("invalid type: expected " + std::string(record_name) + " as an object or an array, found " +
                std::string(json::describe(kind)));
  }
  return record;
}

AccountsMap parse_preferences_map(json::Reader& reader) {
  const json::Kind kind = reader.peek();
  if (kind != json::Kind::object) {
    reader.fail("invalid type: expected an object of account preferences, found " + std::string(json::describe(kind)));
  }
  AccountsMap accounts;
  reader.begin_object();
  while (auto member = reader.next_member()) {
    // An earlier record under the same id is still read in full, so an error in it fails the whole
    // file even though a later one would replace it.
    accounts.insert_or_assign(std::move(member->name), read_record(reader));  // a repeated id: the later wins
  }
  return accounts;
}

}  // namespace

Result<void> validate_preferences(const Preferences& preferences) {
  // The finite test is needed for NaN, which compares false against both bounds.
  if (!std::isfinite(preferences.zoom) || preferences.zoom < 0.25 || preferences.zoom > 5.0) {
    return Error{std::string(text_size_invalid)};
  }
  // 1439 is 23:59. A start of 1320 with an end of 360 is valid and runs overnight. Equal times are
  // refused only while quiet hours are on, so a disabled pair may match.
  if (preferences.quietStart > 1439 || preferences.quietEnd > 1439 ||
      (preferences.quietEnabled && preferences.quietStart == preferences.quietEnd)) {
    return Error{std::string(quiet_hours_invalid)};
  }
  return {};
}

void serialize_preferences(const Preferences& preferences, std::string& out) {
  auto key = [&](PreferencesField field) {
    // zoom opens the object and the other keys bring their own comma, so zoom must be written
    // first.
    out += field == PreferencesField::zoom ? "{\"" : ",\"";
    out += preferences_field_name(field);
    out += "\":";
  };
  auto boolean = [&](bool value) { out += value ? "true" : "false"; };
  key(PreferencesField::zoom);
  json::append_double(out, preferences.zoom);
  key(PreferencesField::mutedUntil);
  out += std::to_string(preferences.mutedUntil);
  key(PreferencesField::quietEnabled);
  boolean(preferences.quietEnabled);
  key(PreferencesField::quietStart);
  out += std::to_string(preferences.quietStart);
  key(PreferencesField::quietEnd);
  out += std::to_string(preferences.quietEnd);
  key(PreferencesField::groupUpdates);
  boolean(preferences.groupUpdates);
  key(PreferencesField::autoUpdates);
  boolean(preferences.autoUpdates);
  out += '}';
}

std::optional<std::string> serialize_preferences_map(const AccountsMap& accounts) {
  std::string out = "{";
  for (const auto& [account, preferences] : accounts) {
    // A length above 1 means an account already follows the opening brace; an empty map gives {}.
    if (out.size() > 1) out += ',';
    if (!json::append_string(out, account)) return std::nullopt;
    out += ':';
    serialize_preferences(preferences, out);
  }
  out += '}';
  return out;
}

std::optional<PreferencesField> match_preferences_field(std::string_view key) {
  for (std::size_t i = 0; i < field_names.size(); ++i) {
    if (field_names[i] == key) return static_cast<PreferencesField>(i);
  }
  return std::nullopt;
}

std::string_view preferences_field_name(PreferencesField field) {
  return field_names[static_cast<std::size_t>(field)];
}

Result<Preferences> read_preferences_record(std::string_view text) { return json::read_document(text, read_record); }

Result<AccountsMap> load_preferences(const std::filesystem::path& data_folder) {
  auto file = read_whole_file(data_folder / preferences_file_name, data_file_max_bytes);
  if (!file) return Error{file.error()};
  if (!file.value()) return AccountsMap{};
  auto accounts = json::read_document(*file.value(), parse_preferences_map);
  if (!accounts) return accounts;
  // Runs only after the whole text has parsed, so a JSON error late in the file is reported before
  // an invalid value early in it. One invalid record rejects every account.
  for (const auto& [account, preferences] : *accounts) {
    if (auto valid = validate_preferences(preferences); !valid) return Error{valid.error()};
  }
  return accounts;
}

Result<void> write_preferences_file(const std::filesystem::path& path, const AccountsMap& accounts) {
  const auto bytes = serialize_preferences_map(accounts);
  // The serialization test comes first, so an id that cannot be written leaves the disk untouched.
  if (!bytes || write_file_atomically(path, *bytes) != AtomicWrite::written) {
    return Error{std::string(preferences_not_saved)};
  }
  return {};
}

}  // namespace varno::preferences
