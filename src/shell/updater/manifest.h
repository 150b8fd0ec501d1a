#pragma once

#include <optional>
#include <string_view>

#include "context/semver.h"
#include "shell/result.h"
#include "shell/updater/self_updater.h"

namespace varno::shell::updater {

// The manifest's name for this machine: "linux-" and the architecture ("linux-x86_64").
std::string_view current_platform();

// The update a manifest offers `platform` running `running`: nothing when its version is not above the
// running one or it has no entry for the platform. A text that is no manifest fails with the reason.
Result<std::optional<UpdateDescription>> read_manifest(std::string_view text, const context::SemVer& running,
                                                       std::string_view platform);

}  // namespace varno::shell::updater
