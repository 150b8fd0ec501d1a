// Update checks, downloads and installation against the stand-in service over real TLS, with the program's
// HTTP client, which trusts the build's test authority.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/testing/fake_program_views.h"
#include "common/testing/temp_folder.h"
#include "preferences/settings.h"
#include "shell/fakes/fake_application.h"
#include "shell/http/make_http_client.h"
#include "shell/runtime/first_of.h"
#include "shell/runtime/runtime.h"
#include "shell/runtime/sleep.h"
#include "shell/runtime/tests/run_to_end.h"
#include "shell/updater/http_self_updater.h"
#include "shell/updater/installer.h"
#include "shell/updater/manifest.h"
#include "shell/updater/tests/minisign_tool.h"
#include "updates/tests/service_process.h"
#include "updates/updates.h"

namespace varno::updates {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::updater::testing::minisign_sign;
using shell::updater::testing::read_bytes;
using testing::StandInService;

const fs::path kTls = VARNO_TEST_TLS_DIR;
constexpr const char* kManifestPath = "/desktop/updates/latest.json";
constexpr const char* kDownloadFailed = "Update could not be downloaded or its signature could not be verified";

// Each test gets its own folder, signing key, service process and application. Only the
// application and its views are fakes; the HTTP client, the self-updater and the signatures are
// real.
class UpdateServiceTest : public ::testing::Test {
 protected:
  // Runs before the first fixture is constructed, and so before a client is made or the service
  // inherits the environment.
  static void SetUpTestSuite() { testing::clear_proxy_variables(); }

  // The order matters: the folders must exist before publish() writes to them, the key before it
  // signs, and the service must be running before Updates is built, because its port is part of
  // the manifest address.
  UpdateServiceTest() {
    fs::create_directory(served());
    // The program's set-up has made its data folder before any update is downloaded.
    fs::create_directory(folder / "data");
    key = shell::updater::testing::make_minisign_key(folder.path(), "test-release");
    // 0.4.3: the installer script, which notes its arguments and what it is read from each time it runs.
    publish("varno-0.4.3",
            "#!/bin/sh\n{ printf 'arg:%s\\n' \"$@\"; echo \"script:$(readlink \"$0\")\"; } >> '" + record().string() +
                "'\n",
            "0.4.3");
    // 0.4.4: large enough that its slow download takes far longer than the time-out.
    publish("varno-0.4.4", std::string(96 * 1024, 'v'), "0.4.4");
    service = std::make_unique<StandInService>(kTls / "server.pem", kTls / "server.key", served(), log());

    app.state().manage(std::make_shared<preferences::Settings>(folder / "preferences.json", preferences::AccountsMap{},
                                                               preferences::MachinePolicies{}));
    // The three-second time-out keeps the slow download's test short. The public key belongs to
    // the key that publish() signs with.
    updates = std::make_shared<Updates>(UpdateSource{.manifest_address = service->url(kManifestPath),
                                                     .public_key = key.public_base64(),
                                                     .download_timeout = 3s});
    app.state().manage(updates);
    app.state().manage<ProgramViews>(std::make_shared<varno::testing::FakeProgramViews>());
    // The running version is fixed at 0.4.2, which makes 0.4.3 and later newer and 0.4.2 itself up
    // to date.
    app.state().manage<shell::SelfUpdater>(shell::updater::make_self_updater(
        *client, {.running_version = *context::parse_semver("0.4.2"),
                  .settings = {.pubkey = "", .require_signed_version = true, .install_mode = "passive"},
                  .updates_folder = folder / "data" / "updates"}));
  }

  fs::path served() const { return folder / "served"; }
  fs::path record() const { return folder / "installer-record"; }
  fs::path log() const { return folder / "requests.log"; }

  // Puts an installer on the service and notes its signature, which names `version`.
  void publish(const std::string& name, const std::string& bytes, const std::string& version) {
    varno::testing::write_file(served() / name, bytes);
    // Kept under the installer's name, so that offer() can pair it with a different address and
    // produce a mismatch.
    signatures[name] = minisign_sign(key, served() / name, "timestamp:1767225600 version:" + version);
  }

  // The manifest offers `version` from `address` with the signature of the installer `name`.
  void offer(const std::string& version, const std::string& address, const std::string& name) {
    // The name must have been published before, as looking up an unknown one adds an empty
    // signature. The values are put into the JSON unescaped, so they must not contain quotes or
    // backslashes.
    varno::testing::write_file(
        served() / "latest.json",
        R"({"version":")" + version + R"(","notes":"","pub_date":"2026-01-01T00:00:00Z","platforms":{")" +
            std::string(shell::updater::current_platform()) + R"(":{"url":")" + address + R"(","signature":")" +
            signatures[name] + R"("}}})");
  }
  void offer(const std::string& version) {
    offer(version, service->url("/desktop/updates/varno-" + version), "varno-" + version);
  }

  Result<void> check() { return shell::testing::run_to_end(runtime, check_for_updates(app)); }
  std::string message() const { return updates->message.get(); }
  std::string pending_version() const {
    auto pending = updates->pending.lock();
    return pending->has_value() ? (*pending)->update.version : "(none)";
  }

  // The installers in the updates folder, and the pending one's.
  std::vector<fs::path> installer_files() const {
    std::vector<fs::path> files;
    // Throws when the updates folder does not exist, so call this only after a check has
    // downloaded something.
    for (const auto& entry : fs::directory_iterator(folder / "data" / "updates")) files.push_back(entry.path());
    return files;
  }
  fs::path pending_path() const {
    auto pending = updates->pending.lock();
    return pending->has_value() ? (*pending)->installer.path() : fs::path();
  }

  // How many requests for `path` reached the service.
  int requests_for(const std::string& path) const {
    std::ifstream in(log());
    int count = 0;
    // Matches the beginning of the path, as the closing quote is left out.
    // "/desktop/updates/varno-" therefore counts requests for every installer, and an address with
    // a query counts for its plain path. Each matching line adds one, and a log that cannot be
    // opened gives 0.
    for (std::string line; std::getline(in, line);) count += line.find("\"path\": \"" + path) != std::string::npos;
    return count;
  }

  // Members are destroyed in reverse order. The folder comes first so that it outlives the service
  // that reads and logs there, and the client comes before `app`, whose self-updater was made from
  // it.
  varno::testing::TempFolder folder;
  shell::updater::testing::MinisignKey key;
  std::map<std::string, std::string> signatures;
  std::unique_ptr<StandInService> service;
  shell::Runtime runtime{2, 1};
  std::shared_ptr<shell::HttpClient> client = shell::make_http_client();
  shell::fakes::FakeApplication app;
  std::shared_ptr<Updates> updates;
};

TEST_F(UpdateServiceTest, TheRunningVersionIsUpToDate) {
  // The manifest names the running version but points to a real installer, so zero requests show
  // that the version alone stopped the download.
  offer("0.4.2", service->url("/desktop/updates/varno-0.4.3"), "varno-0.4.3");
  ASSERT_TRUE(check());
  EXPECT_EQ(message(), "Varno is up to date");
  EXPECT_EQ(requests_for("/desktop/updates/varno-"), 0);
}

TEST_F(UpdateServiceTest, ANewerVersionIsDownloadedVerifiedAndNotDownloadedTwice) {
  offer("0.4.3");
  auto checked = check();
  // The streamed error is evaluated only when the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(message(), "Varno 0.4.3 is ready. Save your work before installing.");
  EXPECT_EQ(read_bytes(updates->pending.lock()->value().installer.path()), read_bytes(served() / "varno-0.4.3"));
  EXPECT_EQ(installer_files(), std::vector<fs::path>{pending_path()});

  ASSERT_TRUE(check());
  EXPECT_EQ(message(), "Varno 0.4.3 is ready. Save your work before installing.");
  // Two checks read the manifest twice but fetched the installer once.
  EXPECT_EQ(requests_for("/desktop/updates/varno-0.4.3"), 1);
  EXPECT_EQ(requests_for(kManifestPath), 2);
}

TEST_F(UpdateServiceTest, AnHttpDownloadAddressIsRefused) {
  // Nothing needs to listen at this address. An attempt to connect would end in the general
  // download failure, so the specific text shows that the scheme was refused first.
  offer("0.4.3", "http://127.0.0.1:1/desktop/updates/varno-0.4.3", "varno-0.4.3");
  EXPECT_EQ(check().error(), "Update download must use HTTPS");
  EXPECT_EQ(message(), "Update download must use HTTPS");
}

TEST_F(UpdateServiceTest, FailedDownloadsKeepThePendingUpdate) {
  offer("0.4.3");
  ASSERT_TRUE(check());
  // Each row breaks one thing: no such file, a download slower than the three-second time-out, a
  // connection that ends early, and the bytes of 0.4.3 offered with the signature of 0.4.4. All
  // four must give the same message.
  const std::pair<const char*, std::string> failures[] = {
      {"missing", service->url("/desktop/updates/varno-0.4.4-missing")},
      {"slow", service->url("/desktop/updates/varno-0.4.4?slow=1")},
      {"cut off", service->url("/desktop/updates/varno-0.4.4?cut-off=1")},
      {"another installer than the signed one", service->url("/desktop/updates/varno-0.4.3")},
  };
  for (const auto& [what, address] : failures) {
    offer("0.4.4", address, "varno-0.4.4");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(check().error(), kDownloadFailed) << what;
    // Far above the three-second time-out but bounded, so a slow download that is left to run on
    // is noticed.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << what;
    EXPECT_EQ(message(), kDownloadFailed) << what;
    EXPECT_EQ(pending_version(), "0.4.3") << what;
    EXPECT_EQ(installer_files(), std::vector<fs::path>{pending_path()}) << what << ": nothing is left of it";
    EXPECT_FALSE(updates->progress.get()) << what;
  }
}

TEST_F(UpdateServiceTest, ADroppedDownloadLeavesNoFileAndTheOlderUpdate) {
  offer("0.4.3");
  ASSERT_TRUE(check());
  offer("0.4.4", service->url("/desktop/updates/varno-0.4.4?slow=1"), "varno-0.4.4");
  // The sleep ends after one second, before the three-second time-out, and the unfinished check is
  // then dropped in mid-download. Index 1 is the sleep; index 0 would mean that the check ended by
  // itself and nothing was dropped.
  const auto winner = shell::testing::run_to_end(runtime, shell::first_of(check_for_updates(app), shell::sleep_for(1s)));
  EXPECT_EQ(winner.index(), 1u);
  EXPECT_EQ(pending_version(), "0.4.3");
  EXPECT_EQ(installer_files(), std::vector<fs::path>{pending_path()});
}

TEST_F(UpdateServiceTest, ANewerVersionReplacesThePendingOneAndNothingToUpdateRemovesIt) {
  offer("0.4.3");
  ASSERT_TRUE(check());
  // Copied now, because the next check replaces the pending update and its path.
  const auto older = pending_path();
  publish("varno-0.4.5", "newer installer", "0.4.5");
  offer("0.4.5");
  ASSERT_TRUE(check());
  EXPECT_EQ(pending_version(), "0.4.5");
  EXPECT_EQ(installer_files(), std::vector<fs::path>{pending_path()});
  EXPECT_NE(pending_path(), older);
  // No varno-0.4.2 was ever published. That does not matter, since the version equals the running
  // one and the check stops at the manifest.
  offer("0.4.2");
  ASSERT_TRUE(check());
  EXPECT_TRUE(installer_files().empty());
}

TEST_F(UpdateServiceTest, AServerFromAnUnknownAuthorityIsNotAsked) {
  // Serves the same files as the usual service and differs only in its certificate, so a failure
  // can only come from the unknown authority.
  StandInService stranger(kTls / "stranger-server.pem", kTls / "stranger-server.key", served(), folder / "stranger.log");
  auto other = std::make_shared<Updates>(
      UpdateSource{.manifest_address = stranger.url(kManifestPath), .public_key = key.public_base64()});
  shell::fakes::FakeApplication stranger_app;
  // Settings, views and self-updater are those of the first application. Only Updates is new, with
  // the other service's manifest address.
  stranger_app.state().manage(app.state().find<preferences::Settings>());
  stranger_app.state().manage(other);
  stranger_app.state().manage(app.state().find<ProgramViews>());
  stranger_app.state().manage(app.state().find<shell::SelfUpdater>());
  offer("0.4.3");
  EXPECT_EQ(shell::testing::run_to_end(runtime, check_for_updates(stranger_app)).error(),
            "Could not check for updates. Try again later.");
  EXPECT_EQ(other->message.get(), "Could not check for updates. Try again later.");
}

TEST_F(UpdateServiceTest, InstallingStartsThePassiveInstallerOnceAndEndsTheProgram) {
  offer("0.4.3");
  const auto data = folder / "probe-data";
  // Runs in a process of its own, because a successful installation ends the process that asked
  // for it. Exit code 0 means just that; the probe answers 2 when the check fails and 3 when the
  // installation fails or returns.
  EXPECT_EQ(testing::run_to_exit({VARNO_INSTALL_PROBE, service->url(kManifestPath), key.public_base64(), data.string()}), 0);
  // The installer runs on after the program has ended.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(record()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  // The record appears as soon as the script opens it, so this gives the script time to finish
  // writing. It also gives a second start, if there were one, time to append its own lines.
  std::this_thread::sleep_for(500ms);
  const auto recorded = read_bytes(record());
  // Started from the copy verified in memory, not from the file the download was written to.
  EXPECT_EQ(recorded, "arg:--passive\nscript:/memfd:" + std::string(shell::updater::kInstallerName) + " (deleted)\n");
  // That file, under a name of its own in the private folder, is left to the next start to remove.
  const auto left = data / "updates";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(left)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].filename().string().starts_with(std::string(shell::updater::kInstallerName) + "-"));
  // Read, write and execute for the owner and nothing for anyone else, on the file and on its
  // folder alike.
  EXPECT_EQ(fs::status(files[0]).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(left).permissions(), fs::perms::owner_all);
}

}  // namespace
}  // namespace varno::updates
