#include "preferences/machine_policies.h"

#include <limits>
#include <string>

#include "common/json_reader.h"
#include "common/whole_file.h"

namespace varno::preferences {
namespace {

// Far more than any real policy file; the file is read before anything else, so nothing there may stall the
// start.
constexpr std::size_t policy_file_max_bytes = std::size_t{1} << 20;

// A policy value: present only as a JSON integer that fits 32 unsigned bits.
std::optional<bool> read_policy_value(json::Reader& reader) {
  if (reader.peek() != json::Kind::number) {
    reader.skip_value();
    return std::nullopt;
  }
  const auto value = json::to_uint64(reader.read_number());
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return *value != 0;
}

MachinePolicies parse_policies(std::string_view text) {
  std::optional<bool> start_at_sign_in;
  std::optional<bool> disable_updates;
  json::Reader reader(text);
  if (reader.peek() != json::Kind::object) return {};
  reader.begin_object();
  while (const auto member = reader.next_member()) {
    if (member->name == "StartAtSignIn") {
      start_at_sign_in = read_policy_value(reader);
    } else if (member->name == "DisableUpdates") {
      disable_updates = read_policy_value(reader);
    } else {
      reader.skip_value();
    }
  }
  reader.finish();
  return MachinePolicies{start_at_sign_in, disable_updates.value_or(false)};
}

}  // namespace


MachinePolicies read_machine_policies(const std::filesystem::path& file) {
  const auto text = read_whole_file(file, policy_file_max_bytes);
  if (!text || !text.value()) return {};
  try {
    return parse_policies(*text.value());
  } catch (const json::ReadError&) {
    return {};
  }
}

}  // namespace varno::preferences
