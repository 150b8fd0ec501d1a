/*
 * Gives the setup tests an application made of fakes and keeps its managed state in members too,
 * so a test can arrange and inspect it directly. The constructor builds a default one; a test
 * calls make again for another completed set or policy. Only the application, settings, onboarding
 * state and main window are replaced then.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "common/testing/fake_program_views.h"
#include "common/testing/temp_folder.h"
#include "onboarding/onboarding.h"
#include "preferences/settings.h"
#include "preferences/tests/fake_registrar.h"
#include "shell/fakes/fake_application.h"

namespace varno::onboarding::testing {

// The state the setup routines look up, on the fakes: Settings with the StartAtSignIn policy given,
// Onboarding with the completed set given, the registrar and the program's views; a main window shown.
class OnboardingFixture : public ::testing::Test {
 protected:
  OnboardingFixture() { make({}, std::nullopt); }

  // Folder, views and registrar outlive a second call: files, recorded calls and the registrar's
  // flags carry over, so a looping test must clear what matters to it.
  void make(CompletedSet completed, std::optional<bool> policy) {
    app = std::make_unique<shell::fakes::FakeApplication>();
    settings = std::make_shared<preferences::Settings>(folder / "preferences.json", preferences::AccountsMap{},
                                                       preferences::MachinePolicies{.start_at_sign_in = policy});
    onboarding = std::make_shared<Onboarding>(folder.path(), std::move(completed));
    app->state().manage(settings);
    app->state().manage(onboarding);
    app->state().manage<ProgramViews>(views);
    app->state().manage<preferences::StartAtSignInRegistrar>(registrar);
    main = app->add_window({.label = "main", .visible = true});
  }

  std::optional<std::string> current_account() const { return preferences::current_account_key(*settings); }

  // Declared first, so it is destroyed last, after the objects that were given its path.
  varno::testing::TempFolder folder;
  std::shared_ptr<varno::testing::FakeProgramViews> views = std::make_shared<varno::testing::FakeProgramViews>();
  std::shared_ptr<preferences::testing::FakeStartAtSignInRegistrar> registrar =
      std::make_shared<preferences::testing::FakeStartAtSignInRegistrar>();
  std::unique_ptr<shell::fakes::FakeApplication> app;
  std::shared_ptr<preferences::Settings> settings;
  std::shared_ptr<Onboarding> onboarding;
  std::shared_ptr<shell::fakes::FakeWindow> main;
};

}  // namespace varno::onboarding::testing
