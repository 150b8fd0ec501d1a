/*
 * Picks the downloads folder, creates it and asks its file system for the name limit. Paths are
 * normalised as text first, so a folder that does not exist yet can still be compared and chosen.
 */
#include "shell/downloads/download_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varno::shell {
namespace {

namespace fs = std::filesystem;

// The path without "." or ".." steps and without a separator at its end.
fs::path plain(const fs::path& path) {
  auto normal = path.lexically_normal();
  return normal.has_filename() ? normal : normal.parent_path();
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code error;
  // The text comparison also works for missing folders; equivalent() adds links to the same
  // folder, and its failure counts as different.
  return plain(a) == plain(b) || fs::equivalent(a, b, error);
}

}  // namespace

fs::path downloads_folder(const fs::path& xdg_download, const fs::path& home) {
  if (xdg_download.is_absolute() && !same_folder(xdg_download, home)) return plain(xdg_download);
  return plain(home) / "Downloads";
}

Result<void> make_downloads_folder(const fs::path& folder) {
  std::error_code error;
  if (fs::is_directory(folder, error)) return {};
  const auto parent = folder.lexically_normal().parent_path();
  // Ends the recursion: the parent of "/" is "/" itself, and a relative path of one step has an
  // empty parent.
  if (parent != folder && !parent.empty()) {
    if (auto made = make_downloads_folder(parent); !made) return made;
  }
  // EEXIST may mean that another process made the folder meanwhile, or that a file has the name;
  // the next check tells which.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return Error{"Cannot create " + folder.string() + ": " + std::strerror(errno)};
  if (!fs::is_directory(folder, error)) return Error{folder.string() + " is not a folder"};
  return {};
}

std::size_t longest_name_in(const fs::path& folder) {
  const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return longest > 0 ? static_cast<std::size_t>(longest) : 255;
}

}  // namespace varno::shell
