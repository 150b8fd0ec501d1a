#include "common/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

namespace varno {
namespace {

constexpr std::size_t mebibyte = std::size_t{1} << 20;

std::string system_text(int error) { return std::system_category().message(error); }

std::string too_large(std::size_t max_bytes) {
  const std::string limit = max_bytes % mebibyte == 0 && max_bytes > 0
                                ? std::to_string(max_bytes / mebibyte) + " MiB"
                                : std::to_string(max_bytes) + " bytes";
  return system_text(EFBIG) + ": over " + limit;
}

// The content of an open file, if it is a regular file within the cap.
Result<std::optional<std::string>> read_regular_file(int fd, std::size_t max_bytes) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return Error{system_text(errno)};
  if (S_ISDIR(status.st_mode)) return Error{system_text(EISDIR)};
  if (!S_ISREG(status.st_mode)) return Error{"Not a regular file"};
  if (static_cast<std::uintmax_t>(status.st_size) > max_bytes) return Error{too_large(max_bytes)};

  // The size may be unknown (0 for many files of /proc) or grow meanwhile, so the reading itself stops
  // one byte past the cap.
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[65536];
  while (true) {
    const std::size_t wanted = std::min(sizeof buffer, max_bytes + 1 - bytes.size());
    const ssize_t count = ::read(fd, buffer, wanted);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      return Error{system_text(errno)};
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
    if (bytes.size() > max_bytes) return Error{too_large(max_bytes)};
  }
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace

Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Without O_NONBLOCK a pipe at the path would wait for a writer in open itself.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Error{system_text(errno)};
  }
  auto read = read_regular_file(fd, max_bytes);
  ::close(fd);
  return read;
}

}  // namespace varno
