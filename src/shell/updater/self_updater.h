#pragma once

// The self-updater: finds a newer version in an update manifest, downloads its installer and proves it
// was signed with the program's release key, and hands it to the installer.
//
// Manifest (JSON):
//   {"version": "0.4.3", "notes": "…", "pub_date": "2026-01-01T00:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<base64 of the whole .minisig file>"}}}
// or the same with "url" and "signature" at the top level instead of "platforms". Only a version above the
// running one (by semantic-version precedence) is an update; a manifest without an entry for this machine's
// architecture offers nothing.

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "shell/result.h"
#include "shell/runtime/task.h"

namespace varno::shell {

// An update as the manifest offers it.
struct UpdateDescription {
  std::string version;    // the manifest's text
  std::string url;        // the installer's address
  std::string signature;  // base64 of the whole .minisig file
  std::string notes;
  std::string date;

  friend bool operator==(const UpdateDescription&, const UpdateDescription&) = default;
};

// What a download verified its installer with: the file's size and the release key its signature was checked
// against. Installation checks the file again with them and the update's signature.
struct InstallerCheck {
  std::uint64_t size = 0;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A downloaded and verified installer, a file in the self-updater's private folder. The file is the handle's:
// it is removed when the handle goes (a process that ends first leaves it to the next start, which removes it).
class InstallerFile {
 public:
  // Takes charge of the file at `path`.
  explicit InstallerFile(std::filesystem::path path, InstallerCheck check = {})
      : path_(std::move(path)), check_(check) {}
  InstallerFile(InstallerFile&& other) noexcept : path_(std::exchange(other.path_, {})), check_(other.check_) {}
  InstallerFile& operator=(InstallerFile&& other) noexcept {
    if (this != &other) {
      remove();
      path_ = std::exchange(other.path_, {});
      check_ = other.check_;
    }
    return *this;
  }
  ~InstallerFile() { remove(); }

  const std::filesystem::path& path() const { return path_; }
  const InstallerCheck& check() const { return check_; }
  void set_check(InstallerCheck check) { check_ = check; }

 private:
  void remove() noexcept {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove(path_, ignored);
  }

  std::filesystem::path path_;
  InstallerCheck check_;
};

// An installer's bytes copied once from its file into sealed memory, which nothing can change any more: what
// was verified in it is what installation starts, and the file is never opened again. The descriptor is the
// handle's, close-on-exec.
class SealedInstaller {
 public:
  // Takes charge of `fd`, sealed memory.
  explicit SealedInstaller(int fd) noexcept : fd_(fd) {}
  SealedInstaller(SealedInstaller&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  SealedInstaller& operator=(SealedInstaller&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~SealedInstaller() { close(); }

  int fd() const { return fd_; }

 private:
  void close() noexcept {
    if (fd_ >= 0) ::close(fd_);
  }

  int fd_;
};

// What one check needs: where the manifest is, the key that signs releases, and how long the check may take.
struct UpdateCheckSettings {
  std::string manifest_url;
  // The base64 text of a two-line minisign public-key file.
  std::string public_key;
  std::chrono::milliseconds timeout{0};
};

// Called for every piece of the download: its length, and the reply's Content-Length when it has one that
// reads as a number.
using DownloadProgress = std::function<void(std::size_t piece, std::optional<std::uint64_t> content_length)>;

// An updater set up for one check and the download that follows it.
class PreparedUpdater {
 public:
  virtual ~PreparedUpdater() = default;

  // The update the manifest offers; nothing when it offers none for this machine and version.
  virtual Task<Result<std::optional<UpdateDescription>>> check() = 0;

  // The installer, written to a file piece by piece as it arrives, once the whole body has arrived, its
  // signature verified and the file flushed to disk. A download that fails or is dropped leaves no file.
  virtual Task<Result<InstallerFile>> download(UpdateDescription update, std::chrono::milliseconds timeout,
                                               DownloadProgress progress) = 0;
};

class SelfUpdater {
 public:
  virtual ~SelfUpdater() = default;

  // Fails with the updater's own description when the settings cannot be used (a key that is no
  // minisign public key).
  virtual Result<std::unique_ptr<PreparedUpdater>> prepare(UpdateCheckSettings settings) = 0;

  // The installer's bytes, read once from its file into sealed memory, when they still are what its download
  // verified: the same size, and the update's signature verifies for the sealed copy. Fails when the file is
  // gone, unreadable or changed.
  virtual Result<SealedInstaller> verify_installer(const UpdateDescription& update, const InstallerFile& installer) = 0;

  // Starts the sealed installer verified for `update` and ends the process with exit code 0; returns only on
  // failure.
  virtual Result<void> install(const UpdateDescription& update, const SealedInstaller& installer) = 0;
};

}  // namespace varno::shell
