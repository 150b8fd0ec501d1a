/*
 * Finds the user's base folders from the environment at each call, without creating them or
 * checking that they exist. The three XDG lookups share one helper, which turns to HOME only when
 * their own variable is unusable.
 */
#include "shell/xdg_dirs.h"

#include <cstdlib>
#include <string>

namespace varno::shell {
namespace {

Result<std::filesystem::path> base_dir(const char* variable, const char* fallback) {
  // An unset, empty or relative value is passed over without an error.
  if (const char* value = std::getenv(variable); value && std::filesystem::path(value).is_absolute())
    return std::filesystem::path(value);
  auto home = home_dir();
  if (!home) return Error{"Cannot find the folder of " + std::string(variable) + ": " + home.error()};
  return *home / fallback;
}

}  // namespace

Result<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (!home || !std::filesystem::path(home).is_absolute()) return Error{"HOME is not set to an absolute path"};
  return std::filesystem::path(home);
}

Result<std::filesystem::path> data_home() { return base_dir("XDG_DATA_HOME", ".local/share"); }
Result<std::filesystem::path> config_home() { return base_dir("XDG_CONFIG_HOME", ".config"); }
Result<std::filesystem::path> cache_home() { return base_dir("XDG_CACHE_HOME", ".cache"); }

}  // namespace varno::shell
