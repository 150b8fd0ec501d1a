#pragma once

// The folder downloads go to, and what its file system allows.

#include <cstddef>
#include <filesystem>

#include "shell/result.h"

namespace varno::shell {

// The folder downloads go to: the XDG Downloads folder (`xdg_download`, empty when none is set), unless it is
// the home folder itself or no absolute path; else `home`/Downloads.
std::filesystem::path downloads_folder(const std::filesystem::path& xdg_download, const std::filesystem::path& home);

// Makes the folder and its missing parents, each new one for the user alone (0700).
Result<void> make_downloads_folder(const std::filesystem::path& folder);

// The longest file name the folder's file system takes (255 bytes when it cannot tell).
std::size_t longest_name_in(const std::filesystem::path& folder);

}  // namespace varno::shell
