#pragma once

// Giving a complete download the first free name of its folder, never over a file that is there.

#include <filesystem>
#include <string_view>

#include "shell/result.h"

namespace varno::shell {

// The calls that claim a name without replacing a file; each answers 0 or -1 with errno set. Tests stand in
// for a file system that lacks one of them.
struct NameClaimCalls {
  int (*rename_noreplace)(const char* from, const char* to);  // renameat2 with RENAME_NOREPLACE
  int (*link)(const char* from, const char* to);
};
extern const NameClaimCalls kSystemNameClaim;

// Gives the complete part file the first free name of `folder` among name, "name (1)", "name (2)" ...: moved
// without replacing where the file system can, else linked there and unlinked. A file that is there is never
// replaced. The path it now has.
Result<std::filesystem::path> place_download(const std::filesystem::path& part, const std::filesystem::path& folder,
                                             std::string_view name,
                                             const NameClaimCalls& calls = kSystemNameClaim);

}  // namespace varno::shell
