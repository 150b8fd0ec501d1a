#pragma once

// Where a verified installer is kept and how it is started.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace varno::shell::updater {

inline constexpr std::string_view kInstallerName = "varno-desktop-installer";

// Writes `bytes` as a new executable file (0700) in `folder`, a private folder (0700) of this user that is
// made when missing. An older installer there is removed first; symbolic links are never followed.
Result<std::filesystem::path> write_installer(const std::filesystem::path& folder, std::string_view bytes);

// Starts the installer detached from this process: in a session of its own, its standard input /dev/null.
// Fails when it could not be started.
Result<void> start_installer(const std::filesystem::path& installer, const std::vector<std::string>& arguments);

}  // namespace varno::shell::updater
