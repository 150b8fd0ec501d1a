#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace varno {

// The cap for reading any of the program's data files (preferences, onboarding, delivery history).
inline constexpr std::size_t data_file_max_bytes = std::size_t{64} << 20;

// The whole content of a regular file of at most `max_bytes`; nothing when it does not exist; otherwise a
// description of the failure: the system's for an error, or that the file is no regular file or too large.
// A link is followed; a pipe or a device is refused without reading or waiting for it.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace varno
