#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/testing/temp_folder.h"
#include "shell/updater/self_updater.h"

namespace varno::shell::fakes {

// A self-updater whose manifest, downloads and installation follow a script, and which remembers what it was
// asked. By default the manifest offers nothing and installing succeeds (and, unlike the real one, returns).
// Downloads are written to files in a folder of its own, as the real one writes them.
class FakeSelfUpdater final : public SelfUpdater {
 public:
  struct Download {
    std::vector<std::string> pieces;
    std::optional<std::uint64_t> content_length;
    // After the pieces: a broken transfer or a signature that does not verify.
    std::optional<std::string> failure;
  };
  struct Installed {
    UpdateDescription update;
    std::string installer;  // the bytes of the sealed copy started
  };
  struct Downloaded {
    UpdateDescription update;
    std::chrono::milliseconds timeout;
  };

  void fail_prepare(std::string description);
  // What later checks find; nothing: no update.
  void offer(std::optional<UpdateDescription> update);
  void fail_check(std::string description);
  // Downloads of `url` from now on; an address without one fails as a missing file would.
  void serve(std::string url, Download download);
  // Later installations fail with `description`; none: they succeed again.
  void fail_install(std::optional<std::string> description);
  // Runs on the downloading thread after every piece, while the download is under way.
  void during_download(std::function<void()> hook);

  std::vector<UpdateCheckSettings> prepared() const;
  int checks() const;
  std::vector<Downloaded> downloads() const;
  std::vector<Installed> installs() const;
  // The downloaded installers whose files are still there, in no particular order.
  std::vector<std::filesystem::path> installer_files() const;

  Result<std::unique_ptr<PreparedUpdater>> prepare(UpdateCheckSettings settings) override;
  // The file's bytes, sealed as the real one seals them, when they are still those this updater wrote to it.
  Result<SealedInstaller> verify_installer(const UpdateDescription& update, const InstallerFile& installer) override;
  Result<void> install(const UpdateDescription& update, const SealedInstaller& installer) override;

 private:
  class Prepared;

  mutable std::mutex mutex_;
  std::optional<std::string> prepare_failure_;
  Result<std::optional<UpdateDescription>> offered_ = std::optional<UpdateDescription>();
  std::map<std::string, Download> downloads_served_;
  std::optional<std::string> install_failure_;
  std::function<void()> during_download_;
  std::vector<UpdateCheckSettings> prepared_;
  int checks_ = 0;
  std::vector<Downloaded> downloads_;
  std::vector<Installed> installs_;
  varno::testing::TempFolder folder_;
  int files_made_ = 0;
  // The bytes of each downloaded installer, by its file.
  std::map<std::filesystem::path, std::string> written_;
};

}  // namespace varno::shell::fakes
