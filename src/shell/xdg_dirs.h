#pragma once

#include <filesystem>

#include "shell/result.h"

namespace varno::shell {

// The per-user base folders of the XDG base directory rules: the variable when it holds an absolute path,
// else the default under $HOME.
Result<std::filesystem::path> home_dir();
Result<std::filesystem::path> data_home();    // $XDG_DATA_HOME, ~/.local/share
Result<std::filesystem::path> config_home();  // $XDG_CONFIG_HOME, ~/.config
Result<std::filesystem::path> cache_home();   // $XDG_CACHE_HOME, ~/.cache

}  // namespace varno::shell
