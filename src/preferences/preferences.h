#pragma once

// One account's preferences, the map of every account's, and their file preferences.json.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace varno::preferences {

// Field order is the key order of the JSON object and the element order of the array form.
struct Preferences {
  double zoom = 1.0;              // webview zoom factor, 0.25 to 5.0
  std::int64_t mutedUntil = 0;    // UTC Unix seconds; alerts paused before it; 0: no mute
  bool quietEnabled = false;
  std::uint32_t quietStart = 1080;  // minutes after local midnight, 0 to 1439
  std::uint32_t quietEnd = 480;     // may lie before the start: overnight hours
  bool groupUpdates = true;
  bool autoUpdates = true;

  friend bool operator==(const Preferences&, const Preferences&) = default;
};

enum class PreferencesField { zoom, mutedUntil, quietEnabled, quietStart, quietEnd, groupUpdates, autoUpdates };
inline constexpr int preferences_field_count = 7;

// Account id to preferences, in ascending byte order of the ids.
using AccountsMap = std::map<std::string, Preferences>;

inline constexpr std::string_view preferences_file_name = "preferences.json";

inline constexpr std::string_view text_size_invalid = "Text size must be between 25% and 500%";
inline constexpr std::string_view quiet_hours_invalid = "Choose different valid start and end times for quiet hours";
inline constexpr std::string_view preferences_not_saved = "Could not save desktop preferences";

// The text-size check first, then the quiet hours.
Result<void> validate_preferences(const Preferences& preferences);

// Appends the record as a compact JSON object with all seven keys in field order.
void serialize_preferences(const Preferences& preferences, std::string& out);

// The whole map as the compact content of preferences.json; nothing when an account id is not valid UTF-8,
// which the file cannot hold.
std::optional<std::string> serialize_preferences_map(const AccountsMap& accounts);

// The field a JSON key names (exact bytes); nothing for a key to be skipped.
std::optional<PreferencesField> match_preferences_field(std::string_view key);

// The JSON key of a field.
std::string_view preferences_field_name(PreferencesField field);

// Reads one record by the rules of preferences.json (an object, unknown keys skipped and none twice, or an
// array of up to seven values in field order; missing fields keep their defaults), without validating it.
// The reader's refusal, with its line and column, on failure.
Result<Preferences> read_preferences_record(std::string_view text);

// Reads and validates preferences.json of the data folder. A missing file is the empty map; any other
// problem is one error text: the system's description of a read failure, the reader's refusal with its
// line and column, or the validation message of the first invalid record in account order.
Result<AccountsMap> load_preferences(const std::filesystem::path& data_folder);

// Saves the map atomically over preferences.json at the path; "Could not save desktop preferences" when
// the map cannot be written as JSON or writing the temporary file or the rename fails, with the file then as
// it was.
Result<void> write_preferences_file(const std::filesystem::path& path, const AccountsMap& accounts);

}  // namespace varno::preferences
