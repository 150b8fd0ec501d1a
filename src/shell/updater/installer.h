#pragma once

// Where a downloaded installer is kept and how it is started.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"
#include "shell/updater/self_updater.h"

namespace varno::shell::updater {

// Every installer's file name begins with this.
inline constexpr std::string_view kInstallerName = "varno-desktop-installer";

// An installer written piece by piece as a new executable file (0700, a name of its own beginning with
// kInstallerName) in a private folder (0700) of this user, made when missing; symbolic links are never
// followed. Dropped before `finish`, it removes what it wrote.
class InstallerWriter {
 public:
  static Result<InstallerWriter> create(const std::filesystem::path& folder);

  InstallerWriter(InstallerWriter&& other) noexcept;
  InstallerWriter& operator=(InstallerWriter&&) = delete;
  ~InstallerWriter();

  Result<void> write(std::string_view piece);
  // Flushes the file to disk and closes it: the installer as it will be started.
  Result<InstallerFile> finish() &&;

 private:
  InstallerWriter(int fd, InstallerFile file) : fd_(fd), file_(std::move(file)) {}

  int fd_;
  InstallerFile file_;
};

// Copies the installer's bytes into sealed memory (close-on-exec), reading its file once and no more than one
// byte past `size`, the size its download verified (symbolic links are never followed). Fails when the file is
// gone or unreadable, when its size is not `size` any more, or when no memory can be had.
Result<SealedInstaller> seal_installer(const std::filesystem::path& installer, std::uint64_t size);

// Hands the sealed bytes to `take`, piece by piece, from the first.
Result<void> read_sealed_installer(const SealedInstaller& installer,
                                   const std::function<void(std::string_view)>& take);

// Removes the installers an earlier run left in `folder`.
void remove_leftover_installers(const std::filesystem::path& folder);

// Starts the sealed installer detached from this process: in a session of its own, its standard input
// /dev/null. It keeps none of this process's descriptors but, when it is a script, the sealed memory, which its
// interpreter opens as the script's path /dev/fd/N. Fails when it could not be started.
Result<void> start_installer(const SealedInstaller& installer, const std::vector<std::string>& arguments);

}  // namespace varno::shell::updater
