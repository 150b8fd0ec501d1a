/*
 * Covers install_pending_update: what it hands to the self-updater, when it refuses, and what
 * stays pending afterwards. Most tests first call download(), which leaves an update pending, then
 * install it and compare the installations the fake recorded. Refusals must leave that record
 * unchanged. The fixtures at the end refuse checks too, so their tests place the pending update
 * directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "updates/tests/updates_fixture.h"

namespace varno::updates {
namespace {

using shell::fakes::FakeSelfUpdater;
using testing::described;
using testing::UpdatesTest;

TEST_F(UpdatesTest, InstallsThePendingUpdateFromItsBytes) {
  download("0.4.3", "the installer");
  ASSERT_TRUE(install_pending_update(app));
  const auto installs = updater->installs();
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_EQ(installs[0].update, described("0.4.3"));
  EXPECT_EQ(installs[0].installer, "the installer");
}

TEST_F(UpdatesTest, NothingToInstallBeforeADownload) {
  EXPECT_EQ(install_pending_update(app).error(), "Check for updates first");
  EXPECT_TRUE(updater->installs().empty());
}

TEST_F(UpdatesTest, InstallingWaitsForTheCheckToFinish) {
  download("0.4.3");
  const auto next = described("0.4.4");
  updater->offer(next);
  updater->serve(next.url, {.pieces = {"newer"}, .content_length = std::nullopt, .failure = std::nullopt});
  std::optional<Result<void>> during;
  // 0.4.3 is already pending when the hook runs, so the refusal comes from the running check and
  // not from a lack of anything to install.
  updater->during_download([&] { during = install_pending_update(app); });
  ASSERT_TRUE(check());
  ASSERT_TRUE(during);
  EXPECT_EQ(during->error(), "Wait for the update check to finish");
  EXPECT_TRUE(updater->installs().empty());
}

TEST_F(UpdatesTest, AFailedInstallationKeepsTheUpdateForAnotherTry) {
  download("0.4.3");
  updater->fail_install("Cannot start the installer: Permission denied");
  // The cause given to the fake does not reach the caller, who gets a general text.
  EXPECT_EQ(install_pending_update(app).error(), "Could not install the update");
  EXPECT_TRUE(update_ready(app));
  // Lock and permit were given back.
  updater->fail_install(std::nullopt);
  ASSERT_TRUE(install_pending_update(app));
  // Only the second attempt is counted; the fake does not record the failed one.
  EXPECT_EQ(updater->installs().size(), 1u);
}

TEST_F(UpdatesTest, AnUpdateThatFailsVerificationLeavesTheOlderOneInstallable) {
  download("0.4.3", "older installer");
  const auto newer = described("0.4.4");
  updater->offer(newer);
  // The single announced byte arrives, so only the signature fails and the 0.4.3 downloaded before
  // must stay pending.
  updater->serve(newer.url, {.pieces = {"x"}, .content_length = 1, .failure = "The signature does not match"});
  EXPECT_FALSE(check());
  ASSERT_TRUE(install_pending_update(app));
  ASSERT_EQ(updater->installs().size(), 1u);
  EXPECT_EQ(updater->installs()[0].installer, "older installer");
}

TEST_F(UpdatesTest, AnInstallerGoneOrChangedSinceItsDownloadIsDroppedAndDownloadedAgain) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> tamper;
  };
  // "the installer and more" begins with the 13 bytes that were downloaded, so a comparison that
  // stopped at the original length would accept it. The file has to be checked to its end.
  const std::vector<Case> cases{
      {"deleted", [](const auto& file) { std::filesystem::remove(file); }},
      {"replaced", [](const auto& file) { varno::testing::write_file(file, "something else"); }},
      {"grown", [](const auto& file) { varno::testing::write_file(file, "the installer and more"); }},
  };
  for (const auto& [what, tamper] : cases) {
    SCOPED_TRACE(what);
    download("0.4.3", "the installer");
    const auto files = updater->installer_files();
    ASSERT_EQ(files.size(), 1u);
    tamper(files[0]);
    views->clear();
    // The fake's record grows from row to row, so the expectations compare with the count before
    // this attempt.
    const auto installs = updater->installs().size();

    EXPECT_EQ(install_pending_update(app).error(),
              "Update could not be downloaded or its signature could not be verified");
    EXPECT_EQ(updater->installs().size(), installs);
    EXPECT_FALSE(update_ready(app));
    EXPECT_EQ(message(), "Update could not be downloaded or its signature could not be verified");
    EXPECT_EQ(views->calls(), std::vector<std::string>{"refresh_tray"});
    EXPECT_TRUE(updater->installer_files().empty());
    // The failed attempt dropped the pending update along with its file, so a second one finds
    // nothing to install.
    EXPECT_EQ(install_pending_update(app).error(), "Check for updates first");

    // The next check downloads it again, and that one installs.
    const auto downloads = updater->downloads().size();
    // The fake still offers and serves the same 0.4.3. It is downloaded again only because nothing
    // is pending any more.
    ASSERT_TRUE(check());
    EXPECT_EQ(updater->downloads().size(), downloads + 1);
    ASSERT_TRUE(install_pending_update(app));
    ASSERT_EQ(updater->installs().size(), installs + 1);
    EXPECT_EQ(updater->installs().back().installer, "the installer");
    // A successful installation leaves the update pending here. Without this the next row's
    // download() would find 0.4.3 already there and fetch nothing.
    updates->pending.set(std::nullopt);
  }
}

struct ManagedInstallTest : testing::UpdatesTest {
  ManagedInstallTest() : UpdatesTest({.start_at_sign_in = std::nullopt, .updates_managed = true}) {}
};

TEST_F(ManagedInstallTest, InstallationIsRefused) {
  // With an update in place, the refusal must come from the policy; otherwise "Check for updates
  // first" could hide a missing policy check.
  updates->pending.set(placed_update("0.4.3"));
  EXPECT_EQ(install_pending_update(app).error(), "Updates are managed by your organization");
  EXPECT_TRUE(updater->installs().empty());
}

struct PackageManagedInstallTest : testing::UpdatesTest {
  PackageManagedInstallTest() : UpdatesTest({}, testing::kManifest, true) {}
};

TEST_F(PackageManagedInstallTest, InstallationIsRefused) {
  // Placed by hand for the same reason: the package manager's refusal has to apply even when there
  // is something to install.
  updates->pending.set(placed_update("0.4.3"));
  EXPECT_EQ(install_pending_update(app).error(), "Updates are managed by your system's package manager.");
  EXPECT_TRUE(updater->installs().empty());
}

}  // namespace
}  // namespace varno::updates
