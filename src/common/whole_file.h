#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace varno {

// The whole content of a file; nothing when it does not exist; the system's description of any other
// failure.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path);

}  // namespace varno
