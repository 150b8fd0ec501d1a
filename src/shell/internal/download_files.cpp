#include "shell/internal/download_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace varno::shell {
namespace {

// Far more than anyone keeps of one name; the loop must end on a folder that refuses every name.
constexpr unsigned kMostNumbers = 10000;

}  // namespace

std::string download_file_name(std::string_view suggested) {
  const auto slash = suggested.find_last_of('/');
  std::string name(slash == std::string_view::npos ? suggested : suggested.substr(slash + 1));
  std::erase(name, '\0');
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

std::string numbered_name(std::string_view name, unsigned number) {
  if (number == 0) return std::string(name);
  // A leading dot starts a hidden name, not an extension.
  auto dot = name.find_last_of('.');
  if (dot == 0 || dot == std::string_view::npos) dot = name.size();
  return std::string(name.substr(0, dot)) + " (" + std::to_string(number) + ")" + std::string(name.substr(dot));
}

Result<std::filesystem::path> create_part_file(const std::filesystem::path& folder, std::string_view name) {
  constexpr std::string_view kSuffix = ".part";
  std::string hidden(".");
  hidden.append(name).append("-XXXXXX").append(kSuffix);
  const std::string pattern = (folder / hidden).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = mkstemps(buffer.data(), static_cast<int>(kSuffix.size()));
  if (fd < 0) return Error{"Cannot create a file in " + folder.string() + ": " + std::strerror(errno)};
  close(fd);
  return std::filesystem::path(buffer.data());
}

Result<std::filesystem::path> place_download(const std::filesystem::path& part, const std::filesystem::path& folder,
                                             std::string_view name) {
  for (unsigned number = 0; number < kMostNumbers; ++number) {
    const auto target = folder / numbered_name(name, number);
    if (renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno != EEXIST) return Error{"Cannot save " + target.string() + ": " + std::strerror(errno)};
  }
  return Error{"No free name for " + std::string(name) + " in " + folder.string()};
}

}  // namespace varno::shell
