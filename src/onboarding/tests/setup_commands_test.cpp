/*
 * Runs the four setup commands against the fakes and checks the reply together with what each
 * leaves behind: files, registration, tray tick, stored state and windows. The fixture adds a
 * setup window and a tray to the shared one; a test calls make before sign_in, because make
 * replaces the state that sign_in fills. The failure tests make one step fail at a time, which
 * pins the order in which finishing works.
 */
#include "onboarding/setup_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "delivery/toasts.h"
#include "onboarding/tests/onboarding_fixture.h"
#include "preferences/alerts_paused.h"
#include "shell/fakes/fake_tray.h"
#include "window_rules/tray_items.h"

namespace varno::onboarding {
namespace {

namespace fs = std::filesystem;
using varno::testing::read_file;
using varno::testing::write_file;

const delivery::User kAnn{.id = "ann", .name = "Ann Lee"};

class SetupCommandsTest : public testing::OnboardingFixture {
 protected:
  // Hides the base version rather than overriding it, so the base constructor runs its own. A test
  // that does not call this one has neither setup window nor tray.
  void make(CompletedSet completed, std::optional<bool> policy) {
    OnboardingFixture::make(std::move(completed), policy);
    setup = app->add_window({.label = "onboarding", .visible = true});
    (void)main->hide();  // hidden while the setup runs
    // A policy disables the entry. It starts unticked, so that a tick proves that finishing set
    // it.
    ASSERT_TRUE(app->build_tray({.id = "varno",
                                 .menu = {{.id = "startup",
                                           .text = "Start at sign-in",
                                           .enabled = !policy.has_value(),
                                           .checked = false}}}));
    app->state().manage(std::make_shared<app::StartupItem>(app::StartupItem{app->tray("varno")->item("startup")}));
  }

  void sign_in(const delivery::User& user) {
    onboarding->session.set(user);
    onboarding->setup_pending.set(true);
  }

  bool startup_checked() const { return *app->fake_tray("varno")->entry("startup").checked; }

  std::shared_ptr<shell::fakes::FakeWindow> setup;
};

// A policy wins and the registrar is not asked. Without one, a missing marker proposes true, again
// unasked; with the marker the registration decides, and a failed query reads as false.
TEST_F(SetupCommandsTest, StateProposesThePolicyThenTrueWithoutAChoiceThenTheRegistration) {
  struct Case {
    const char* name;
    std::optional<bool> policy;
    bool marker;
    bool registered;
    bool registrar_fails;
    bool start_at_sign_in;
    // Whether the registrar must have been queried once. The cases that must not ask make it fail
    // or give the opposite answer, so that using it would show.
    bool asked;
  };
  const Case cases[] = {
      {"no choice yet: not asked", std::nullopt, false, false, true, true, false},
      {"registered", std::nullopt, true, true, false, true, true},
      {"not registered", std::nullopt, true, false, false, false, true},
      {"the query fails", std::nullopt, true, true, true, false, true},
      {"policy on", true, false, false, true, true, false},
      {"policy off", false, true, true, false, false, false},
  };
  for (const auto& c : cases) {
    make({}, c.policy);
    // The folder is shared by the cases, and a marker left by the one before would count here.
    fs::remove(folder / "autostart-configured");
    if (c.marker) fs::create_directory(folder / "autostart-configured");  // whatever it is, it counts
    registrar->enabled = c.registered;
    registrar->fail = c.registrar_fails;
    registrar->queries = 0;
    sign_in(kAnn);
    auto state = onboarding_state(*app);
    ASSERT_TRUE(state) << c.name;
    EXPECT_EQ(state->dump(), std::string(R"({"name":"Ann Lee","startAtSignIn":)") +
                                 (c.start_at_sign_in ? "true" : "false") + R"(,"startupManaged":)" +
                                 (c.policy ? "true" : "false") + "}")
        << c.name;
    EXPECT_EQ(registrar->queries, c.asked ? 1 : 0) << c.name;
    EXPECT_TRUE(registrar->calls.empty()) << c.name;
  }
  EXPECT_EQ(onboarding_state(*app)->dump(), R"({"name":"Ann Lee","startAtSignIn":false,"startupManaged":true})");

  onboarding->session.set(std::nullopt);
  EXPECT_EQ(onboarding_state(*app).error(), "Sign in again to finish setup");
}

TEST_F(SetupCommandsTest, FinishRecordsTheAccountOnceAndRevealsTheMainWindow) {
  make({"zed"}, std::nullopt);
  // The file is replaced whole, not patched: the old key and the double ann are gone afterwards.
  write_file(folder / "onboarding.json", R"({"old":1,"completed":["zed","ann","ann"]})");
  for (int round = 0; round < 2; ++round) {  // the second time for an account that is listed already
    sign_in(kAnn);
    (void)setup->show();
    views->clear();
    auto finished = finish_onboarding(*app, *setup, true);
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_TRUE(finished->is_null());
    EXPECT_EQ(read_file(folder / "onboarding.json"), R"({"completed":["ann","zed"]})");
    EXPECT_FALSE(fs::exists(folder / "onboarding.tmp"));
    EXPECT_EQ(read_file(folder / "autostart-configured"), "1");
    EXPECT_EQ(onboarding->completed.get(), (CompletedSet{"ann", "zed"}));
    EXPECT_FALSE(onboarding->setup_pending.get());
    EXPECT_FALSE(setup->visible());
    EXPECT_FALSE(setup->destroyed());
    EXPECT_EQ(views->calls(), std::vector<std::string>{"show_primary_window"});
    EXPECT_TRUE(registrar->enabled);
    EXPECT_TRUE(startup_checked());
  }
  EXPECT_TRUE(app->fake_notifier().shown().empty()) << "no notification";

  // No new sign_in: finishing leaves the user stored, and an account that has finished can still
  // change its choice.
  ASSERT_TRUE(finish_onboarding(*app, *setup, false));
  EXPECT_FALSE(registrar->enabled);
  EXPECT_FALSE(startup_checked());
}

// With a policy of false and a page that asks for true, the registration goes from on to off and
// the setup still completes.
TEST_F(SetupCommandsTest, FinishAppliesThePolicyWhateverThePageAsked) {
  make({}, false);
  registrar->enabled = true;
  app->fake_tray("varno")->user_clicks("startup");  // disabled: no effect
  sign_in(kAnn);
  ASSERT_TRUE(finish_onboarding(*app, *setup, true));
  EXPECT_FALSE(registrar->enabled);
  EXPECT_FALSE(startup_checked());
  EXPECT_EQ(onboarding->completed.get(), CompletedSet{"ann"});
}

// The user is checked first, so the registrar is not called. The startup choice comes next, and
// its failure stops what follows: no file, no account added, setup still pending and visible.
TEST_F(SetupCommandsTest, FinishWithoutAUserOrAppliedChoiceChangesNothing) {
  make({}, std::nullopt);
  EXPECT_EQ(finish_onboarding(*app, *setup, true).error(), "Sign in again to finish setup");
  EXPECT_TRUE(registrar->calls.empty()) << "the registration is left alone";

  sign_in(kAnn);
  registrar->fail = true;
  EXPECT_EQ(finish_onboarding(*app, *setup, true).error(), "Could not change the startup setting");
  EXPECT_FALSE(fs::exists(folder / "onboarding.json"));
  EXPECT_TRUE(onboarding->completed.get().empty());
  EXPECT_TRUE(onboarding->setup_pending.get());
  EXPECT_TRUE(setup->visible());
  EXPECT_TRUE(views->calls().empty());
}

// The steps run in the order serialise, write the temporary file, rename, write the marker; the
// set in memory is updated after them. A failure therefore leaves the account unfinished and the
// window open, while the registration, changed earlier, is not undone.
TEST_F(SetupCommandsTest, AFailingStepKeepsTheSetAndThePendingSetup) {
  struct Case {
    const char* name;
    std::string id;
    std::function<void(const fs::path&)> arrange;
    std::string error;
    // True where the failure comes after the rename: the disk then names ann though memory does
    // not.
    bool file_lists_account;
  };
  const Case cases[] = {
      {"serialising", "\xFF", [](const fs::path&) {}, "Cannot save setup", false},
      {"the temporary file",
       "ann",
       [](const fs::path& f) { fs::create_directories(f / "onboarding.tmp" / "in-the-way"); },
       "Cannot save setup. Check your app data folder.",
       false},
      {"the rename",
       "ann",
       [](const fs::path& f) { fs::create_directories(f / "onboarding.json" / "in-the-way"); },
       "Cannot save setup. Try again.",
       false},
      // The marker reaches through onboarding.json, a link to a folder until the rename replaces it.
      {"the marker",
       "ann",
       [](const fs::path& f) {
         // While the link stands, the marker's path leads to d/marker and could be written. After
         // the rename onboarding.json is a plain file, the path through it breaks and the write
         // fails, so the case also shows that the marker follows the file.
         fs::create_directory(f / "d");
         fs::create_directory_symlink("d", f / "onboarding.json");
         fs::create_symlink("onboarding.json/marker", f / "autostart-configured");
       },
       "Cannot save startup preference",
       true},
  };
  for (const auto& c : cases) {
    // An obstacle left by the last case would block this one.
    fs::remove_all(folder.path());
    fs::create_directory(folder.path());
    make({"zed"}, std::nullopt);
    c.arrange(folder.path());
    sign_in({.id = c.id, .name = "Ann"});
    EXPECT_EQ(finish_onboarding(*app, *setup, true).error(), c.error) << c.name;
    EXPECT_EQ(onboarding->completed.get(), CompletedSet{"zed"}) << c.name;
    EXPECT_TRUE(onboarding->setup_pending.get()) << c.name;
    EXPECT_TRUE(setup->visible()) << c.name;
    EXPECT_TRUE(views->calls().empty()) << c.name;
    EXPECT_TRUE(registrar->enabled) << c.name << ": the registration stays";
    if (c.file_lists_account) {
      EXPECT_EQ(read_file(folder / "onboarding.json"), R"({"completed":["ann","zed"]})") << c.name;
    }
  }
}

// Hiding comes after the setup is recorded, so its failure loses nothing: the account stays
// finished and only the reveal of the main window is left out.
TEST_F(SetupCommandsTest, AFailedHideLeavesTheSetupFinishedButRevealsNothing) {
  make({}, std::nullopt);
  sign_in(kAnn);
  setup->fail(shell::fakes::WindowOp::hide, "refused");
  EXPECT_EQ(finish_onboarding(*app, *setup, true).error(), "Cannot close setup");
  EXPECT_EQ(onboarding->completed.get(), CompletedSet{"ann"});
  EXPECT_FALSE(onboarding->setup_pending.get());
  EXPECT_TRUE(startup_checked());
  EXPECT_TRUE(views->calls().empty());
}

TEST_F(SetupCommandsTest, TheTestNotificationIsShownEvenWhileMuted) {
  make({}, std::nullopt);
  app->state().manage(std::make_shared<delivery::NotificationIcon>(delivery::NotificationIcon{folder / "icon.png"}));
  // The mute below is stored for ann and counts only while ann is the current account.
  settings->preferences.lock()->current_account = "ann";
  ASSERT_TRUE(preferences::update_account_preferences(*settings, "ann", [](preferences::Preferences& p) {
    // The largest value is later than the clock's now, so the mute runs whatever the date.
    p.mutedUntil = std::numeric_limits<std::int64_t>::max();
  }));
  // Without this check the test could pass merely because nothing was muted.
  ASSERT_TRUE(preferences::alerts_paused(preferences::current_account_preferences(*settings)));

  auto shown = test_desktop_notification(*app);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->is_null());
  ASSERT_EQ(app->fake_notifier().shown().size(), 1u);
  EXPECT_EQ(app->fake_notifier().shown()[0].title, "You\u2019re connected to Varno");
  EXPECT_EQ(app->fake_notifier().shown()[0].body,
            "Your desktop alerts will appear here, even when the Varno window is closed.");

  app->fake_notifier().fail_shows();
  EXPECT_EQ(test_desktop_notification(*app).error(), "The desktop could not display a notification");
}

TEST_F(SetupCommandsTest, NotificationSettingsOpenOrAskTheUserToOpenThem) {
  auto opened = open_notification_settings(*app);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->is_null());
  EXPECT_EQ(app->fake_opener().notification_settings_opened(), 1);
  EXPECT_EQ(app->fake_opener().opened(), std::vector<std::string>{}) << "no address was opened for them";

  app->fake_opener().fail_with("no settings program");
  EXPECT_EQ(open_notification_settings(*app).error(), "Open your system notification settings.");
}

}  // namespace
}  // namespace varno::onboarding
