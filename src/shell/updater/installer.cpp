#include "shell/updater/installer.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
  int release() { return std::exchange(fd_, -1); }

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

// Hands `fd`'s bytes to `take` from its start, piece by piece, reading no more than `limit` of them; the count
// read.
Result<std::uint64_t> read_pieces(int fd, std::uint64_t limit, const std::function<void(std::string_view)>& take) {
  std::string piece(std::size_t{64} << 10, '\0');
  std::uint64_t read_so_far = 0;
  while (read_so_far < limit) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), limit - read_so_far));
    const ssize_t n = ::pread(fd, piece.data(), wanted, static_cast<off_t>(read_so_far));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error("Cannot read the installer", errno);
    if (n == 0) break;
    read_so_far += static_cast<std::uint64_t>(n);
    take(std::string_view(piece.data(), static_cast<std::size_t>(n)));
  }
  return read_so_far;
}

// MFD_EXEC, newer than these headers: kernels that may refuse to run memory files run one made with it.
constexpr unsigned kMemoryMayRun = 0x0010U;

// Memory for an installer's bytes, close-on-exec, that can be sealed and run.
Result<int> create_installer_memory() {
  const std::string name(kInstallerName);
  int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING | kMemoryMayRun);
  // Kernels older than the flag refuse it, and run memory files all the same.
  if (fd < 0 && errno == EINVAL) fd = ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return system_error("Cannot hold the installer in memory", errno);
  return fd;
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

Result<SealedInstaller> seal_installer(const std::filesystem::path& installer, std::uint64_t size) {
  const int opened = ::open(installer.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (opened < 0) return system_error("Cannot open the installer", errno);
  Fd file(opened);
  auto memory = create_installer_memory();
  if (!memory) return Error{memory.error()};
  SealedInstaller sealed(*memory);
  Result<void> copied;
  // One byte past the verified size tells a longer file.
  auto read = read_pieces(file.get(), size + 1, [&](std::string_view piece) {
    if (copied && !write_all(sealed.fd(), piece)) copied = system_error("Cannot copy the installer", errno);
  });
  if (!read) return Error{read.error()};
  if (!copied) return Error{copied.error()};
  if (*read != size) return Error{"The installer's size has changed"};
  if (::fcntl(sealed.fd(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    return system_error("Cannot seal the installer", errno);
  }
  return sealed;
}

Result<void> read_sealed_installer(const SealedInstaller& installer,
                                   const std::function<void(std::string_view)>& take) {
  struct stat info {};
  if (::fstat(installer.fd(), &info) != 0) return system_error("Cannot read the installer", errno);
  auto read = read_pieces(installer.fd(), static_cast<std::uint64_t>(info.st_size), take);
  if (!read) return Error{read.error()};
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

Result<void> start_installer(const SealedInstaller& installer, const std::vector<std::string>& arguments) {
  // A script's interpreter is handed /dev/fd/N as the script and opens it after the start: its child keeps the
  // memory open. A program is run from the memory itself and keeps nothing of it.
  char first[2] = {};
  const bool script = ::pread(installer.fd(), first, sizeof first, 0) == 2 && first[0] == '#' && first[1] == '!';

  // argv[0] of a program; a script's interpreter is given its own name and the script's path instead.
  std::string program(kInstallerName);
  std::vector<std::string> copies = arguments;
  std::vector<char*> argv{program.data()};
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const int null_opened = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_opened < 0) return system_error("Cannot start the installer", errno);
  Fd null_input(null_opened);
  // The child writes why its start failed; a start closes the pipe unwritten.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return system_error("Cannot start the installer", errno);
  Fd report_read(report[0]);
  Fd report_write(report[1]);

  // No handler of ours may run in the child before its signals are reset.
  sigset_t all;
  sigset_t none;
  sigset_t before;
  sigfillset(&all);
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child of a threaded process: only calls that are safe after fork until the start.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &default_action, nullptr);
    ::setsid();
    const bool input_ready = null_input.get() == STDIN_FILENO ? ::fcntl(STDIN_FILENO, F_SETFD, 0) == 0
                                                              : ::dup2(null_input.get(), STDIN_FILENO) == STDIN_FILENO;
    // Whatever a library left open without close-on-exec stays behind as well.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (input_ready && (!script || ::fcntl(installer.fd(), F_SETFD, 0) == 0)) {
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::fexecve(installer.fd(), argv.data(), environ);
    }
    const int error = errno;
    (void)!::write(report_write.get(), &error, sizeof error);
    ::_exit(127);
  }
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return system_error("Cannot start the installer", fork_error);
  ::close(report_write.release());

  // Our own child's report: one number at most, and the pipe closes on the start or on its exit.
  int error = 0;
  ssize_t n = 0;
  do {
    n = ::read(report_read.get(), &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return {};
  if (n < 0) return system_error("Cannot tell whether the installer started", errno);
  ::waitpid(pid, nullptr, 0);
  return system_error("Cannot start the installer", n == static_cast<ssize_t>(sizeof error) ? error : EIO);
}

}  // namespace varno::shell::updater
