/*
 * Reads and writes the list of accounts that finished the setup. Loading goes from the whole file
 * through the JSON reader to a set, and saving turns the set into text and replaces the file.
 * Neither direction touches the in-memory Onboarding state, so the caller decides when that
 * changes.
 */
#include "onboarding/onboarding.h"

#include "common/atomic_file.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/whole_file.h"

namespace varno::onboarding {
namespace {

constexpr std::string_view completed_key = "completed";

// The kind is checked before reading so that the error can name what was found. The code after
// each fail call relies on fail not returning.
CompletedSet read_ids(json::Reader& reader) {
  const json::Kind kind = reader.peek();
  if (kind != json::Kind::array) {
    reader.fail("invalid type for field \"completed\" of struct History: expected an array of account ids, found " +
                std::string(json::describe(kind)));
  }
  CompletedSet ids;
  reader.begin_array();
  while (reader.next_element()) {
    const json::Kind id = reader.peek();
    if (id != json::Kind::string) {
      reader.fail("invalid type for an account id in field \"completed\" of struct History: expected a string, "
                  "found " +
                  std::string(json::describe(id)));
    }
    ids.insert(reader.read_string());  // an id listed twice counts once
  }
  return ids;
}

// An object with "completed" exactly once (other keys skipped), or an array holding just that array.
CompletedSet parse_history(json::Reader& reader) {
  std::optional<CompletedSet> completed;
  const json::Kind kind = reader.peek();
  if (kind == json::Kind::object) {
    reader.begin_object();
    while (const auto member = reader.next_member()) {
      if (member->name != completed_key) {
        reader.skip_value();
        continue;
      }
      // Checked before the second list is read, and reported at the position of the repeated key.
      if (completed) reader.fail_at("duplicate field \"completed\" in struct History", member->at);
      completed = read_ids(reader);
    }
    if (!completed) reader.fail("missing field \"completed\" in struct History");
  } else if (kind == json::Kind::array) {
    reader.begin_array();
    // Marks the place just inside the bracket, where the error for an empty array is reported.
    const json::Mark inside = reader.mark();
    if (!reader.next_element()) reader.fail_at("invalid length 0: expected struct History with 1 element", inside);
    // The array form is positional: [["a","b"]] yields the ids a and b, while [] and [["a"],1] are
    // both refused.
    completed = read_ids(reader);
    if (reader.next_element()) reader.fail("trailing characters: expected struct History with 1 element");
  } else {
    reader.fail("invalid type: expected struct History, found " + std::string(json::describe(kind)));
  }
  // The set is present here because each path without one has ended in a fail call.
  return std::move(*completed);
}

}  // namespace

Result<CompletedSet> load_onboarding(const std::filesystem::path& data_folder) {
  auto file = read_whole_file(data_folder / onboarding_file_name, data_file_max_bytes);
  if (!file) return Error{file.error()};
  // The result has two layers: an error means the read failed, while a successful but empty value
  // means there is no file, so nobody has finished yet.
  if (!file.value()) return CompletedSet{};
  return json::read_document(*file.value(), parse_history);
}

std::optional<std::string> serialize_history(const CompletedSet& completed) {
  std::string out = "{\"completed\":[";
  for (const auto& id : completed) {
    // The text ends in the opening bracket only before the first id, so a comma goes before each
    // later one. The ids a and b give {"completed":["a","b"]}, and an empty set gives
    // {"completed":[]}.
    if (out.back() != '[') out += ',';
    if (!json::append_string(out, id)) return std::nullopt;
  }
  out += "]}";
  return out;
}

Result<void> write_history(const std::filesystem::path& data_folder, const CompletedSet& completed) {
  // Serializing comes first, so an id that cannot be written leaves the existing file untouched.
  const auto bytes = serialize_history(completed);
  if (!bytes) return Error{"Cannot save setup"};
  switch (write_file_atomically(data_folder / onboarding_file_name, *bytes)) {
    case AtomicWrite::written:
      return {};
    case AtomicWrite::temporary_not_written:
      return Error{"Cannot save setup. Check your app data folder."};
    case AtomicWrite::not_replaced:
      break;
  }
  return Error{"Cannot save setup. Try again."};
}

}  // namespace varno::onboarding
