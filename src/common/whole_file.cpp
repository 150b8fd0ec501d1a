#include "common/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace varno {

Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Error{std::system_category().message(errno)};
  }
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return Error{std::system_category().message(error)};
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace varno
