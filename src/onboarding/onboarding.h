#pragma once

// The setup state: the accounts that finished the setup on this computer (onboarding.json), the user the
// last session check reported and whether a setup is pending.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/guarded.h"
#include "common/result.h"
#include "delivery/service_records.h"

namespace varno::onboarding {

inline constexpr std::string_view onboarding_file_name = "onboarding.json";

// Account ids in byte order, each once.
using CompletedSet = std::set<std::string>;

// Each field has its own lock. The only two ever held together: `completed`, then `setup_pending`.
struct Onboarding {
  Onboarding(std::filesystem::path folder, CompletedSet completed)
      : folder(std::move(folder)), completed(std::move(completed)) {}

  const std::filesystem::path folder;  // the data folder
  Guarded<CompletedSet> completed;     // only ever replaced whole, after onboarding.json was written
  Guarded<std::optional<delivery::User>> session;
  Guarded<bool> setup_pending;
};

// The set of onboarding.json in the data folder: empty when there is no file; any other read error, or a
// file that is no History, is the error (the JSON reader's text, with line and column).
Result<CompletedSet> load_onboarding(const std::filesystem::path& data_folder);

// The compact History text: {"completed":[ids in byte order]}; nothing for an id that is not valid UTF-8.
std::optional<std::string> serialize_history(const CompletedSet& completed);

// Replaces onboarding.json in the folder atomically (through onboarding.tmp); the failing step's sentence.
Result<void> write_history(const std::filesystem::path& data_folder, const CompletedSet& completed);

}  // namespace varno::onboarding
