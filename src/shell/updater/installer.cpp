#include "shell/updater/installer.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <random>
#include <string>
#include <utility>

#include "common/atomic_file.h"

extern char** environ;

namespace varno::shell::updater {
namespace {

Error system_error(const std::string& what, int error) { return Error{what + ": " + std::strerror(error)}; }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The folder, opened without following a link, after checking that it is this user's and private.
Result<int> open_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return system_error("Cannot create " + folder.string(), errno);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return system_error("Cannot open " + folder.string(), errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) {
    ::close(fd);
    return Error{folder.string() + " does not belong to this user"};
  }
  // A folder left with wider rights (or made under a wider umask) is closed to others.
  if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    const int error = errno;
    ::close(fd);
    return system_error("Cannot make " + folder.string() + " private", error);
  }
  return fd;
}

// Sixteen hex digits from the system's random source.
std::string random_suffix() {
  std::random_device source;
  const std::uint64_t value = (std::uint64_t{source()} << 32) | source();
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

}  // namespace

Result<InstallerWriter> InstallerWriter::create(const std::filesystem::path& folder) {
  auto opened = open_private_folder(folder);
  if (!opened) return Error{opened.error()};
  Fd dir(*opened);
  // A name of its own, so that a pending installer stays whole until this one has been verified.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string name = std::string(kInstallerName) + "-" + random_suffix();
    const int fd = ::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return system_error("Cannot create the installer", errno);
    InstallerWriter writer(fd, InstallerFile(folder / name));
    // The umask may have taken the owner's execute right.
    if (::fchmod(fd, 0700) != 0) return system_error("Cannot make the installer executable", errno);
    return writer;
  }
  return Error{"Cannot find a free name for the installer"};
}

InstallerWriter::InstallerWriter(InstallerWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), file_(std::move(other.file_)) {}

InstallerWriter::~InstallerWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> InstallerWriter::write(std::string_view piece) {
  if (!write_all(fd_, piece)) return system_error("Cannot write the installer", errno);
  return {};
}

Result<InstallerFile> InstallerWriter::finish() && {
  if (::fsync(fd_) != 0) return system_error("Cannot flush the installer", errno);
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return system_error("Cannot close the installer", errno);
  return std::move(file_);
}

Result<void> read_installer(const std::filesystem::path& installer, std::uint64_t size,
                            const std::function<void(std::string_view)>& take) {
  const int opened = ::open(installer.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (opened < 0) return system_error("Cannot open the installer", errno);
  Fd fd(opened);
  std::string piece(std::size_t{64} << 10, '\0');
  std::uint64_t read_so_far = 0;
  // One byte past the verified size tells a longer file.
  while (read_so_far <= size) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size + 1 - read_so_far));
    const ssize_t n = ::read(fd.get(), piece.data(), wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error("Cannot read the installer", errno);
    if (n == 0) break;
    read_so_far += static_cast<std::uint64_t>(n);
    if (read_so_far <= size) take(std::string_view(piece.data(), static_cast<std::size_t>(n)));
  }
  if (read_so_far != size) return Error{"The installer's size has changed"};
  return {};
}

void remove_leftover_installers(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  // Gathered first: whether a name removed during the reading is still listed is left open.
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::string_view(entry->d_name).starts_with(kInstallerName)) leftovers.emplace_back(entry->d_name);
  }
  for (const auto& name : leftovers) ::unlinkat(::dirfd(dir), name.c_str(), 0);
  ::closedir(dir);
}

Result<void> start_installer(const std::filesystem::path& installer, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  std::string program = installer.string();
  argv.push_back(program.data());
  std::vector<std::string> copies = arguments;
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Its own session, every signal unblocked and at its default action: nothing of ours holds it.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return system_error("Cannot start the installer", failed);
  return {};
}

}  // namespace varno::shell::updater
