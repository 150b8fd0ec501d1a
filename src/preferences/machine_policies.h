#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace varno::preferences {

// What the administrator fixed for every user of the computer.
struct MachinePolicies {
  std::optional<bool> start_at_sign_in;  // StartAtSignIn: forced on or off; nothing: each user chooses
  bool updates_managed = false;          // DisableUpdates non-zero: no checks, no installation

  friend bool operator==(const MachinePolicies&, const MachinePolicies&) = default;
};

// The machine's policy file; test builds of the program may compile in another.
inline constexpr std::string_view machine_policy_file = "/etc/varno/policies.json";

// Reads a policy file. Never fails: a member counts only as a JSON integer from 0 to 4294967295; anything
// else, bad JSON or a missing or unreadable file counts as absent.
MachinePolicies read_machine_policies(const std::filesystem::path& file);

}  // namespace varno::preferences
