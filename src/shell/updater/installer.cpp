#include "shell/updater/installer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
  // Closes now and reports whether that went well.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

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

}  // namespace

Result<std::filesystem::path> write_installer(const std::filesystem::path& folder, std::string_view bytes) {
  auto opened = open_private_folder(folder);
  if (!opened) return Error{opened.error()};
  Fd dir(*opened);
  const std::string name(kInstallerName);
  if (::unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
    return system_error("Cannot remove the older installer", errno);
  }
  Fd file(::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (file.get() < 0) return system_error("Cannot create the installer", errno);
  // The umask may have taken the owner's execute right.
  if (::fchmod(file.get(), 0700) != 0) return system_error("Cannot make the installer executable", errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error("Cannot write the installer", errno);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(file.get()) != 0) return system_error("Cannot flush the installer", errno);
  if (!file.close()) return system_error("Cannot close the installer", errno);
  return folder / name;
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
