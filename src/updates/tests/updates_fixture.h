/*
 * Sets up an application whose update code is real while the self-updater and the program views
 * are fakes, so a test can run whole update checks on a small runtime. The constructor registers
 * the shared objects in the application's state, where the code under test looks them up. The same
 * pointers stay in the fixture, so a test can script the fake updater before a check and read the
 * update state after it.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/testing/fake_program_views.h"
#include "common/testing/temp_folder.h"
#include "preferences/settings.h"
#include "shell/fakes/fake_application.h"
#include "shell/fakes/fake_self_updater.h"
#include "shell/runtime/runtime.h"
#include "shell/runtime/tests/run_to_end.h"
#include "updates/updates.h"

namespace varno::updates::testing {

inline constexpr const char* kManifest = "https://app.varno.example/desktop/updates/latest.json";
inline constexpr const char* kReleaseKey = "cmVsZWFzZSBrZXk=";

inline shell::UpdateDescription described(std::string version, std::string url = "") {
  // Runs before `version` is moved from in the return: "1.2.0" gives an address ending in
  // /desktop/updates/varno-1.2.0.
  if (url.empty()) url = "https://app.varno.example/desktop/updates/varno-" + version;
  return {.version = std::move(version), .url = std::move(url), .signature = "c2ln", .notes = "", .date = ""};
}

// The application with Settings, Updates, the fake self-updater and the views registered; a package-managed
// program when `package_managed`.
class UpdatesTest : public ::testing::Test {
 public:
  explicit UpdatesTest(preferences::MachinePolicies policies = {}, std::string manifest = kManifest,
                       bool package_managed = false) {
    settings = std::make_shared<preferences::Settings>("/nonexistent/preferences.json", preferences::AccountsMap{},
                                                       policies);
    updates = std::make_shared<Updates>(UpdateSource{
        .manifest_address = std::move(manifest), .public_key = kReleaseKey, .package_managed = package_managed});
    app.state().manage(settings);
    app.state().manage(updates);
    // Registered under the interface type, because the update code asks the state for
    // shell::SelfUpdater and not for the fake.
    app.state().manage<shell::SelfUpdater>(updater);
    app.state().manage<ProgramViews>(views);
  }

  Result<void> check() { return shell::testing::run_to_end(runtime, check_for_updates(app)); }

  // A finished download of `version` waiting to be installed, as a check leaves it.
  void download(const std::string& version, const std::string& installer = "installer bytes") {
    const auto update = described(version);
    updater->offer(update);
    updater->serve(update.url, {.pieces = {installer}, .content_length = std::nullopt, .failure = std::nullopt});
    // A failure here ends only this helper, not the calling test. A second call with the version
    // already pending succeeds without a download, so the first installer stays.
    ASSERT_TRUE(check());
  }

  std::string message() const { return updates->message.get(); }

  // A pending update put in place without a check, its installer in a file of its own.
  PendingUpdate placed_update(const std::string& version) {
    const auto file = folder / ("installer-" + version);
    varno::testing::write_file(file, "installer bytes");
    return {described(version), shell::InstallerFile(file)};
  }

  // Declared first and so destroyed last, after the application and the updates whose installer
  // files may lie in it.
  varno::testing::TempFolder folder;
  shell::fakes::FakeApplication app;
  std::shared_ptr<preferences::Settings> settings;
  std::shared_ptr<Updates> updates;
  std::shared_ptr<shell::fakes::FakeSelfUpdater> updater = std::make_shared<shell::fakes::FakeSelfUpdater>();
  std::shared_ptr<varno::testing::FakeProgramViews> views = std::make_shared<varno::testing::FakeProgramViews>();
  shell::Runtime runtime{1, 1};
};

}  // namespace varno::updates::testing
