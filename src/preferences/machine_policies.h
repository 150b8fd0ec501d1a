#pragma once

#include <filesystem>
#include <optional>

namespace varno::preferences {

// What the administrator fixed for every user of the computer.
struct MachinePolicies {
  std::optional<bool> start_at_sign_in;  // StartAtSignIn: forced on or off; nothing: each user chooses
  bool updates_managed = false;          // DisableUpdates non-zero: no checks, no installation

  friend bool operator==(const MachinePolicies&, const MachinePolicies&) = default;
};

// Reads the machine's policy file (compiled in: /etc/varno/policies.json). Never fails: a member counts
// only as a JSON integer from 0 to 4294967295; anything else, bad JSON or a missing or unreadable file
// counts as absent.
MachinePolicies read_machine_policies();

// The same rules for a given file.
MachinePolicies read_machine_policies(const std::filesystem::path& file);

}  // namespace varno::preferences
