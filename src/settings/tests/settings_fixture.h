#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "common/testing/fake_program_views.h"
#include "common/testing/temp_folder.h"
#include "delivery/toasts.h"
#include "preferences/settings.h"
#include "preferences/tests/fake_registrar.h"
#include "shell/fakes/fake_application.h"
#include "shell/fakes/fake_self_updater.h"
#include "shell/fakes/fake_tray.h"
#include "shell/runtime/runtime.h"
#include "updates/updates.h"
#include "window_rules/tray_items.h"

namespace varno::settings::testing {

// The application as set-up leaves it for the settings page, over a data folder of its own: Settings,
// Updates, the registrar, the notification icon, the views and the runtime, all fakes but the runtime (and
// the views when `make_views` makes others); a package-managed program when `package_managed`.
class SettingsPageTest : public ::testing::Test {
 protected:
  explicit SettingsPageTest(preferences::AccountsMap accounts = {}, preferences::MachinePolicies policies = {},
                            std::function<std::shared_ptr<ProgramViews>(shell::Application&)> make_views = {},
                            bool package_managed = false)
      : updates(std::make_shared<updates::Updates>(
            updates::UpdateSource{.manifest_address = "https://app.varno.example/desktop/updates/latest.json",
                                  .public_key = "cmVsZWFzZSBrZXk=",
                                  .package_managed = package_managed})) {
    if (!accounts.empty()) varno::testing::write_file(preferences_file(), *preferences::serialize_preferences_map(accounts));
    settings = std::make_shared<preferences::Settings>(preferences_file(), std::move(accounts), policies);
    app.state().manage(settings);
    app.state().manage(updates);
    app.state().manage<shell::SelfUpdater>(updater);
    app.state().manage<ProgramViews>(make_views ? make_views(app) : views);
    app.state().manage<preferences::StartAtSignInRegistrar>(registrar);
    app.state().manage(std::make_shared<delivery::NotificationIcon>(delivery::NotificationIcon{folder / "icon.png"}));
    app.state().manage(runtime);
  }

  // The tray's "Start at sign-in" check item, showing `mark`.
  void with_startup_item(bool mark) {
    tray = std::make_shared<shell::fakes::FakeTray>(
        shell::TrayAttributes{.id = "varno", .menu = {{.id = "startup", .text = "Start at sign-in", .checked = mark}}});
    app.state().manage(std::make_shared<app::StartupItem>(app::StartupItem{tray->item("startup")}));
  }
  std::optional<bool> startup_mark() const { return tray->entry("startup").checked; }

  std::filesystem::path preferences_file() const { return folder / preferences::preferences_file_name; }
  std::string preferences_text() const { return varno::testing::read_file(preferences_file()); }
  // Makes the account current without the views hearing of it.
  void sign_in(std::optional<std::string> account) { settings->preferences.lock()->current_account = account; }

  varno::testing::TempFolder folder;
  shell::fakes::FakeApplication app;
  std::shared_ptr<preferences::Settings> settings;
  std::shared_ptr<updates::Updates> updates;
  std::shared_ptr<shell::fakes::FakeSelfUpdater> updater = std::make_shared<shell::fakes::FakeSelfUpdater>();
  std::shared_ptr<varno::testing::FakeProgramViews> views = std::make_shared<varno::testing::FakeProgramViews>();
  std::shared_ptr<preferences::testing::FakeStartAtSignInRegistrar> registrar =
      std::make_shared<preferences::testing::FakeStartAtSignInRegistrar>();
  std::shared_ptr<shell::fakes::FakeTray> tray;
  std::shared_ptr<shell::Runtime> runtime = std::make_shared<shell::Runtime>(1, 1);
};

}  // namespace varno::settings::testing
