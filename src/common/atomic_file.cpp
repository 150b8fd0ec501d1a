#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace varno {
namespace {

// The user's own files: 0600, or the replaced file's mode where the user made it stricter still.
mode_t new_file_mode(const std::filesystem::path& target) {
  constexpr mode_t private_mode = S_IRUSR | S_IWUSR;
  struct stat status {};
  if (::stat(target.c_str(), &status) == 0 && (status.st_mode & 0777 & ~private_mode) == 0) {
    return status.st_mode & private_mode;
  }
  return private_mode;
}

// A file that is there already (a stale one or a planted link) is removed, never written through; if
// anything takes its place meanwhile, the exclusive open fails.
bool write_and_flush(const std::filesystem::path& file, std::string_view bytes, mode_t mode) {
  ::unlink(file.c_str());
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const bool flushed = write_all(fd, bytes) && ::fsync(fd) == 0;
  return ::close(fd) == 0 && flushed;
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool flush_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fsync(fd) == 0;
  ::close(fd);
  return flushed;
}

std::filesystem::path with_tmp_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  return path.parent_path() / (stem + ".tmp");
}

AtomicWrite write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path temporary = with_tmp_extension(target);
  if (!write_and_flush(temporary, bytes, new_file_mode(target))) return AtomicWrite::temporary_not_written;
  if (std::rename(temporary.c_str(), target.c_str()) != 0) return AtomicWrite::not_replaced;
  // The new content is in place already, so a failed flush here changes nothing the caller could act on.
  flush_folder(target.parent_path());
  return AtomicWrite::written;
}

}  // namespace varno
