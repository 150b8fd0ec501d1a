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
// The installer is held in memory until it is installed; an update host that sends more is broken.
constexpr std::size_t kInstallerLimit = std::size_t{256} << 20;

bool successful(int status) { return status >= 200 && status <= 299; }

class HttpPreparedUpdater final : public PreparedUpdater {
 public:
  HttpPreparedUpdater(HttpClient& client, const UpdaterSetup& setup, UpdateCheckSettings settings,
                      MinisignPublicKey key)
      : client_(client),
        running_(setup.running_version),
        require_signed_version_(setup.settings.require_signed_version),
        settings_(std::move(settings)),
        key_(key) {}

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

  Task<Result<std::string>> download(UpdateDescription update, std::chrono::milliseconds timeout,
                                     DownloadProgress progress) override {
    HttpRequest request{.url = update.url,
                        .headers = {{"Accept", "application/octet-stream"}},
                        .total_timeout = timeout,
                        .body_limit = kInstallerLimit};
    auto opened = co_await client_.open(std::move(request));
    if (!opened) co_return Error{opened.error()};
    auto& stream = **opened;
    if (!successful(stream.head().status)) {
      co_return Error{"The download was answered with status " + std::to_string(stream.head().status)};
    }
    const auto length = stream.head().content_length();
    // Room for the whole installer at once, so that its bytes are held only once. A longer one is refused
    // by the client at the first piece.
    std::string body;
    if (length && *length <= kInstallerLimit) body.reserve(static_cast<std::size_t>(*length));
    for (;;) {
      auto piece = co_await stream.next_piece();
      if (!piece) co_return Error{piece.error()};
      if (!*piece) break;
      body += **piece;
      if (progress) progress((*piece)->size(), length);
    }
    const std::optional<std::string_view> version =
        require_signed_version_ ? std::optional<std::string_view>(update.version) : std::nullopt;
    if (auto verified = verify_minisign(key_, body, update.signature, version); !verified) {
      co_return Error{verified.error()};
    }
    co_return body;
  }

 private:
  HttpClient& client_;
  const context::SemVer running_;
  const bool require_signed_version_;
  UpdateCheckSettings settings_;
  MinisignPublicKey key_;
};

class HttpSelfUpdater final : public SelfUpdater {
 public:
  HttpSelfUpdater(HttpClient& client, UpdaterSetup setup) : client_(client), setup_(std::move(setup)) {}

  Result<std::unique_ptr<PreparedUpdater>> prepare(UpdateCheckSettings settings) override {
    auto key = read_public_key(settings.public_key);
    if (!key) return Error{key.error()};
    return std::unique_ptr<PreparedUpdater>(
        std::make_unique<HttpPreparedUpdater>(client_, setup_, std::move(settings), *key));
  }

  Result<void> install(const UpdateDescription&, std::string_view installer) override {
    if (!setup_.updates_folder) return Error{"The data folder is unknown"};
    auto written = write_installer(*setup_.updates_folder, installer);
    if (!written) return Error{written.error()};
    std::vector<std::string> arguments;
    if (setup_.settings.install_mode == "passive") arguments.emplace_back("--passive");
    if (auto started = start_installer(*written, arguments); !started) return started;
    if (setup_.installer_started) setup_.installer_started();
    if (setup_.end_process) setup_.end_process();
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
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace varno::shell::updater
