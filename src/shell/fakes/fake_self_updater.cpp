/*
 * Plays an update from start to end by a script that the test sets and can change between steps.
 * prepare() hands out an object that works on the updater's own script and records, under the
 * updater's mutex. Its download writes the scripted pieces to a file and notes the same bytes in
 * written_. verify_installer() seals that file and compares the copy with the note, and install()
 * records what the sealed copy holds. Progress callbacks and the test's hook run with the mutex
 * free, so they may call the updater.
 */
#include "shell/fakes/fake_self_updater.h"

#include <fstream>
#include <utility>

#include "shell/updater/installer.h"

namespace varno::shell::fakes {
namespace {

std::string sealed_bytes(const SealedInstaller& installer) {
  std::string bytes;
  // A copy that cannot be read to its end gives an empty string, not the part read so far.
  if (!updater::read_sealed_installer(installer, [&bytes](std::string_view piece) { bytes += piece; })) return {};
  return bytes;
}

}  // namespace

class FakeSelfUpdater::Prepared final : public PreparedUpdater {
 public:
  // Holds a plain reference, so the updater must outlive what prepare() returned and its running
  // tasks.
  explicit Prepared(FakeSelfUpdater& owner) : owner_(owner) {}

  Task<Result<std::optional<UpdateDescription>>> check() override {
    std::lock_guard lock(owner_.mutex_);
    // Counted before the answer is looked at, so a check that fails counts too.
    ++owner_.checks_;
    co_return owner_.offered_;
  }

  Task<Result<InstallerFile>> download(UpdateDescription update, std::chrono::milliseconds timeout,
                                       DownloadProgress progress) override {
    std::optional<Download> served;
    std::function<void()> hook;
    std::filesystem::path path;
    {
      std::lock_guard lock(owner_.mutex_);
      // Recorded before the address is looked up: a download that ends in the 404 error still
      // shows in downloads().
      owner_.downloads_.push_back({update, timeout});
      if (auto found = owner_.downloads_served_.find(update.url); found != owner_.downloads_served_.end()) {
        served = found->second;
      }
      // The hook and the served download are copied here, so a hook that calls serve() or
      // during_download() affects later downloads and not this one.
      hook = owner_.during_download_;
      // The number goes up for unserved addresses too. If the first download gets the 404 and the
      // second is served, the second one's file is installer-2.
      path = owner_.folder_ / ("installer-" + std::to_string(++owner_.files_made_));
    }
    if (!served) co_return Error{"The download was answered with status 404"};
    InstallerFile file(path);
    // Declared after the file object, so the stream is closed before that object is destroyed when
    // the download fails.
    std::ofstream out(path, std::ios::binary);
    for (const auto& piece : served->pieces) {
      // Flushed piece by piece, so the progress callback and the hook find the bytes so far in the
      // file.
      out << piece << std::flush;
      if (progress) progress(piece.size(), served->content_length);
      if (hook) hook();
    }
    // A scripted failure comes after the pieces were written and reported. It leaves no entry in
    // written_, so verify_installer() would refuse this path.
    if (served->failure) co_return Error{*served->failure};
    {
      std::lock_guard lock(owner_.mutex_);
      std::string whole;
      for (const auto& piece : served->pieces) whole += piece;
      owner_.written_[path] = std::move(whole);
    }
    co_return std::move(file);
  }

 private:
  FakeSelfUpdater& owner_;
};

void FakeSelfUpdater::fail_prepare(std::string description) {
  std::lock_guard lock(mutex_);
  prepare_failure_ = std::move(description);
}

void FakeSelfUpdater::offer(std::optional<UpdateDescription> update) {
  std::lock_guard lock(mutex_);
  offered_ = std::move(update);
}

void FakeSelfUpdater::fail_check(std::string description) {
  std::lock_guard lock(mutex_);
  offered_ = Error{std::move(description)};
}

void FakeSelfUpdater::serve(std::string url, Download download) {
  std::lock_guard lock(mutex_);
  downloads_served_.insert_or_assign(std::move(url), std::move(download));
}

void FakeSelfUpdater::fail_install(std::optional<std::string> description) {
  std::lock_guard lock(mutex_);
  install_failure_ = std::move(description);
}

void FakeSelfUpdater::during_download(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  during_download_ = std::move(hook);
}

std::vector<UpdateCheckSettings> FakeSelfUpdater::prepared() const {
  std::lock_guard lock(mutex_);
  return prepared_;
}

int FakeSelfUpdater::checks() const {
  std::lock_guard lock(mutex_);
  return checks_;
}

std::vector<FakeSelfUpdater::Downloaded> FakeSelfUpdater::downloads() const {
  std::lock_guard lock(mutex_);
  return downloads_;
}

std::vector<FakeSelfUpdater::Installed> FakeSelfUpdater::installs() const {
  std::lock_guard lock(mutex_);
  return installs_;
}

Result<std::unique_ptr<PreparedUpdater>> FakeSelfUpdater::prepare(UpdateCheckSettings settings) {
  std::lock_guard lock(mutex_);
  if (prepare_failure_) return Error{*prepare_failure_};
  prepared_.push_back(std::move(settings));
  return std::unique_ptr<PreparedUpdater>(std::make_unique<Prepared>(*this));
}

std::vector<std::filesystem::path> FakeSelfUpdater::installer_files() const {
  std::vector<std::filesystem::path> files;
  // Read from the disk and not from written_, so an installer that was deleted since is not
  // listed.
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) files.push_back(entry.path());
  return files;
}

Result<SealedInstaller> FakeSelfUpdater::verify_installer(const UpdateDescription&, const InstallerFile& installer) {
  std::lock_guard lock(mutex_);
  // The path alone decides which bytes are expected; the update description is not looked at.
  const auto written = written_.find(installer.path());
  if (written == written_.end()) return Error{"The installer has changed"};
  auto sealed = updater::seal_installer(installer.path(), written->second.size());
  // Compares the sealed copy and not the file, as the copy is what install() gets. A changed byte
  // that keeps the length is caught here.
  if (!sealed || sealed_bytes(*sealed) != written->second) return Error{"The installer has changed"};
  return sealed;
}

Result<void> FakeSelfUpdater::install(const UpdateDescription& update, const SealedInstaller& installer) {
  std::lock_guard lock(mutex_);
  // A refused installation is not recorded in installs().
  if (install_failure_) return Error{*install_failure_};
  installs_.push_back({update, sealed_bytes(installer)});
  return {};
}

}  // namespace varno::shell::fakes
