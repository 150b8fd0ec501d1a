/*
 * Fetches an update manifest, downloads the installer it leads to, checks its signature and starts
 * it. Preparing parses the public key and yields an object that checks and downloads with those
 * settings. The downloaded file carries its size and key along, so that it can be verified again
 * later from a sealed copy in memory, and that sealed copy is what gets installed. Both classes
 * only refer to the HTTP client, which must outlive them, and a failed step hands its error back
 * as a result.
 */
#include "shell/updater/http_self_updater.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "shell/updater/installer.h"
#include "shell/updater/manifest.h"
#include "shell/updater/minisign.h"

namespace varno::shell::updater {
namespace {

// A manifest is a few hundred bytes; anything near this is no manifest.
constexpr std::size_t kManifestLimit = std::size_t{1} << 20;
// The most disk an installer may take; an update host that sends more is broken.
constexpr std::size_t kInstallerLimit = std::size_t{256} << 20;

bool successful(int status) { return status >= 200 && status <= 299; }

class HttpPreparedUpdater final : public PreparedUpdater {
 public:
  // Copies what it needs out of `setup`, so it does not depend on the lifetime of the updater that
  // made it; only the client is held by reference.
  HttpPreparedUpdater(HttpClient& client, const UpdaterSetup& setup, UpdateCheckSettings settings,
                      MinisignPublicKey key)
      : client_(client),
        running_(setup.running_version),
        require_signed_version_(setup.settings.require_signed_version),
        updates_folder_(setup.updates_folder),
        settings_(std::move(settings)),
        key_(key) {}

  // A coroutine that reads `running_` after the reply has arrived, so this object must live until
  // the task has finished.
  Task<Result<std::optional<UpdateDescription>>> check() override {
    HttpRequest request{.url = settings_.manifest_url,
                        .headers = {{"Accept", "application/json"}},
                        .total_timeout = settings_.timeout,
                        .body_limit = kManifestLimit};
    auto reply = co_await client_.fetch(std::move(request));
    if (!reply) co_return Error{reply.error()};
    if (!successful(reply->head.status)) {
      co_return Error{"The manifest request was answered with status " + std::to_string(reply->head.status)};
    }
    co_return read_manifest(reply->body, running_, current_platform());
  }

  // The parameters are taken by value because the coroutine uses them after it has been suspended,
  // when a caller's own objects may be gone.
  Task<Result<InstallerFile>> download(UpdateDescription update, std::chrono::milliseconds timeout,
                                       DownloadProgress progress) override {
    if (!updates_folder_) co_return Error{"The data folder is unknown"};
    HttpRequest request{.url = update.url,
                        .headers = {{"Accept", "application/octet-stream"}},
                        .total_timeout = timeout,
                        .body_limit = kInstallerLimit};
    auto opened = co_await client_.open(std::move(request));
    if (!opened) co_return Error{opened.error()};
    // `opened` owns the stream and must stay in scope for as long as this reference is used.
    auto& stream = **opened;
    if (!successful(stream.head().status)) {
      co_return Error{"The download was answered with status " + std::to_string(stream.head().status)};
    }
    // Used only to report progress; the size recorded for the file is counted from the pieces that
    // arrive.
    const auto length = stream.head().content_length();
    // Each piece goes to the file and the signature's hash, and is let go: the installer is never held whole.
    auto writer = InstallerWriter::create(*updates_folder_);
    if (!writer) co_return Error{writer.error()};
    MinisignVerifier verifier(key_, update.signature,
                              require_signed_version_ ? std::optional(update.version) : std::nullopt);
    std::uint64_t size = 0;
    for (;;) {
      auto piece = co_await stream.next_piece();
      // Two layers: an error is a broken transfer and fails the download, while an empty piece
      // below is the regular end. Mixing them up would pass a cut-off file on to the signature
      // check as if complete.
      if (!piece) co_return Error{piece.error()};
      if (!*piece) break;
      verifier.add(**piece);
      if (auto written = writer->write(**piece); !written) co_return Error{written.error()};
      // Counted after the write succeeded. The total has to equal the file's length, because
      // seal_installer later refuses any other size.
      size += (*piece)->size();
      if (progress) progress((*piece)->size(), length);
    }
    // Comes before finish(), so a download with a bad signature never reaches the caller as an
    // InstallerFile.
    if (auto verified = verifier.verify(); !verified) co_return Error{verified.error()};
    auto file = std::move(*writer).finish();
    // Records what verify_installer needs later: that call gets the file and the update, but not
    // the settings the key was read from.
    if (file) file->set_check({.size = size, .key_id = key_.key_id, .key = key_.key});
    co_return file;
  }

 private:
  HttpClient& client_;
  const context::SemVer running_;
  const bool require_signed_version_;
  const std::optional<std::filesystem::path> updates_folder_;
  UpdateCheckSettings settings_;
  MinisignPublicKey key_;
};

class HttpSelfUpdater final : public SelfUpdater {
 public:
  HttpSelfUpdater(HttpClient& client, UpdaterSetup setup) : client_(client), setup_(std::move(setup)) {
    // Reads `setup_`, since `setup` has been moved from. Doing this in the constructor puts it
    // ahead of any download by this updater, whose pending file would otherwise be removed as a
    // leftover.
    if (setup_.updates_folder) remove_leftover_installers(*setup_.updates_folder);
  }

  Result<std::unique_ptr<PreparedUpdater>> prepare(UpdateCheckSettings settings) override {
    // A malformed key fails here, before any request is made, and is read before `settings` is
    // moved on.
    auto key = read_public_key(settings.public_key);
    if (!key) return Error{key.error()};
    return std::unique_ptr<PreparedUpdater>(
        std::make_unique<HttpPreparedUpdater>(client_, setup_, std::move(settings), *key));
  }

  // Repeats the signature check without the network, using the key and size stored with the file.
  // The size must match exactly: with 1000 bytes recorded, a file of 1001 is refused while it is
  // being sealed. The returned installer is the very memory that was verified.
  Result<SealedInstaller> verify_installer(const UpdateDescription& update, const InstallerFile& installer) override {
    const InstallerCheck& check = installer.check();
    // Verified in memory that can no longer change: the file may be replaced the moment it has been read.
    auto sealed = seal_installer(installer.path(), check.size);
    if (!sealed) return sealed;
    MinisignVerifier verifier(MinisignPublicKey{.key_id = check.key_id, .key = check.key}, update.signature,
                              setup_.settings.require_signed_version ? std::optional(update.version) : std::nullopt);
    auto read = read_sealed_installer(*sealed, [&verifier](std::string_view piece) { verifier.add(piece); });
    if (!read) return Error{read.error()};
    if (auto verified = verifier.verify(); !verified) return Error{verified.error()};
    return sealed;
  }

  // Checks no signature itself, so it has to be given the installer that verify_installer
  // returned.
  Result<void> install(const UpdateDescription&, const SealedInstaller& installer) override {
    std::vector<std::string> arguments;
    if (setup_.settings.install_mode == "passive") arguments.emplace_back("--passive");
    if (auto started = start_installer(installer, arguments); !started) return started;
    // Must come before end_process, which may never return; in the other order the single-instance
    // guard would not be given up here.
    if (setup_.installer_started) setup_.installer_started();
    if (setup_.end_process) setup_.end_process();
    // Reached only when end_process is unset or returns.
    return {};
  }

 private:
  HttpClient& client_;
  UpdaterSetup setup_;
};

}  // namespace

std::unique_ptr<SelfUpdater> make_self_updater(HttpClient& client, UpdaterSetup setup) {
  return std::make_unique<HttpSelfUpdater>(client, std::move(setup));
}

void end_process_after_install() {
  // _Exit runs no destructors or exit handlers and need not write out buffered output, so both
  // streams are flushed by hand first.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace varno::shell::updater
