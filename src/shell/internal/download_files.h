#pragma once

// Where a download is written while it runs and where it lands: never over a file that is there.

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace varno::shell {

// The server's suggested name as a plain file name of the folder: no folder part, and "download" when
// nothing usable is left.
std::string download_file_name(std::string_view suggested);

// `name` with " (n)" before its extension ("report.pdf", 2 → "report (2).pdf"); 0 gives `name` itself.
std::string numbered_name(std::string_view name, unsigned number);

// Creates an empty hidden file in `folder` that the download is written to until it is complete.
Result<std::filesystem::path> create_part_file(const std::filesystem::path& folder, std::string_view name);

// Moves the complete part file to the first free name of `folder` among name, "name (1)", "name (2)" ...;
// a file that is there is never replaced. The path it now has.
Result<std::filesystem::path> place_download(const std::filesystem::path& part, const std::filesystem::path& folder,
                                             std::string_view name);

}  // namespace varno::shell
