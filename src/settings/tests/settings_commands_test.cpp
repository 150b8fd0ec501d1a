/*
 * Drives the settings page's commands against fakes and checks both the answers and the side
 * effects. The fixture supplies the managed objects; a typical test signs an account in by setting
 * it directly, runs a command, and then reads the preferences file or what the registrar, views,
 * notifier or updater recorded. Derived fixtures differ in the stored accounts and policies they
 * start from. Refusals are checked for what they leave untouched as well as for their sentence.
 * Actions are coroutines and need the runtime to run them to their end.
 */
#include "settings/settings_commands.h"

#include <gtest/gtest.h>

#include <limits>

#include "shell/runtime/tests/run_to_end.h"
#include "settings/tests/settings_fixture.h"

namespace varno::settings {
namespace {

using preferences::AccountsMap;
using preferences::Preferences;
using shell::ReplyValue;
using testing::SettingsPageTest;

std::vector<std::string> no_calls() { return {}; }

shell::UpdateDescription offered(std::string version) {
  return {.version = version, .url = "https://app.varno.example/desktop/updates/varno-" + version, .signature = "c2ln"};
}

// --- The state the page shows

TEST_F(SettingsPageTest, AtTheFirstStartTheStateIsTheDefaultsInTheirOrder) {
  // Compares the whole text, so a key that moves or a 1.0 that turns into 1 fails too. The quiet
  // hours are minutes of the day: 1080 is 18:00 and 480 is 08:00.
  EXPECT_EQ(desktop_settings(app).dump(),
            R"({"alertsPaused":false,"user":null,)"
            R"("preferences":{"zoom":1.0,"mutedUntil":0,"quietEnabled":false,"quietStart":1080,"quietEnd":480,)"
            R"("groupUpdates":true,"autoUpdates":true},)"
            R"("connection":"Connecting","unread":null,"startup":false,"startupManaged":false,)"
            R"("updatesManaged":false,"updateMessage":"Not checked yet","updateReady":false,"updateBusy":false,)"
            R"("updateProgress":null,"updateConfigured":true,"version":"0.4.2"})");
}

class SignedInState : public SettingsPageTest {
 protected:
  // The largest mutedUntil keeps the mute running whatever the clock says, and the policy of false
  // is there to disagree with the registration set in the test.
  SignedInState()
      : SettingsPageTest({{"u1", {.zoom = 1.25, .mutedUntil = std::numeric_limits<std::int64_t>::max()}}},
                         {.start_at_sign_in = false, .updates_managed = true}) {}
};

TEST_F(SignedInState, ShowsEverySourceAsItIsNow) {
  sign_in("u1");
  settings->status_text.set("Notifications connected");
  // Zero has to stay apart from the null shown when there is no count: testing the number instead
  // of the optional would lose it.
  settings->unread_count.set(0);
  registrar->enabled = true;
  updates->message.set("Varno is up to date");
  const ReplyValue state = desktop_settings(app);
  EXPECT_EQ(state["alertsPaused"], true) << "a running mute";
  EXPECT_EQ(state["user"], "u1");
  EXPECT_EQ(state["preferences"]["zoom"], 1.25);
  EXPECT_EQ(state["connection"], "Notifications connected");
  EXPECT_EQ(state["unread"].dump(), "0") << "a count of 0 is a number";
  EXPECT_EQ(state["startup"], true) << "the registration itself, although the policy is off";
  EXPECT_EQ(state["startupManaged"], true);
  EXPECT_EQ(state["updatesManaged"], true);
  EXPECT_EQ(state["updateMessage"], "Varno is up to date");

  registrar->fail = true;
  EXPECT_EQ(desktop_settings(app)["startup"], false) << "a failed query reads as not registered";
}

struct PackageManagedState : SettingsPageTest {
  PackageManagedState() : SettingsPageTest({}, {}, {}, true) {}
};

TEST_F(PackageManagedState, ShowsUpdatesAsThePackageManagersWithNothingToCheck) {
  const ReplyValue state = desktop_settings(app);
  EXPECT_EQ(state["updatesManaged"], false) << "the policy alone";
  EXPECT_EQ(state["updateMessage"], "Updates are managed by your system's package manager.");
  EXPECT_EQ(state["updateConfigured"], false);
}

TEST_F(SettingsPageTest, ASignedInAccountWithoutAnEntryHasTheDefaults) {
  sign_in("new");
  const ReplyValue state = desktop_settings(app);
  EXPECT_EQ(state["user"], "new");
  EXPECT_EQ(state["alertsPaused"], false);
  EXPECT_EQ(state["preferences"].dump(),
            R"({"zoom":1.0,"mutedUntil":0,"quietEnabled":false,"quietStart":1080,"quietEnd":480,)"
            R"("groupUpdates":true,"autoUpdates":true})");
}

TEST_F(SettingsPageTest, ADownloadShowsAsBusyWithItsProgressAndThenAsReady) {
  const auto update = offered("0.5.0");
  updater->offer(update);
  // Two pieces of 4 bytes against a length of 8 give 50 and then 100 percent.
  updater->serve(update.url, {.pieces = {"half", "half"}, .content_length = 8, .failure = std::nullopt});
  std::vector<std::string> seen;
  // Reads the state from inside the download, while the check still holds its permit, so the busy
  // probe must fail at once rather than wait for it.
  updater->during_download([&] {
    const ReplyValue state = desktop_settings(app);
    seen.push_back(state["updateBusy"].dump() + " " + state["updateProgress"].dump() + " " +
                   state["updateMessage"].get<std::string>());
  });
  ASSERT_TRUE(shell::testing::run_to_end(*runtime, desktop_action(app, "check_update")));
  EXPECT_EQ(seen, (std::vector<std::string>{"true 50 Downloading Varno 0.5.0…", "true 100 Downloading Varno 0.5.0…"}));

  const ReplyValue after = desktop_settings(app);
  EXPECT_EQ(after["updateBusy"], false) << "the permit is given back, also by the probe";
  EXPECT_EQ(after["updateProgress"], nullptr);
  EXPECT_EQ(after["updateReady"], true);
  EXPECT_EQ(after["updateMessage"], "Varno 0.5.0 is ready. Save your work before installing.");
}

TEST_F(SettingsPageTest, TheProgressFieldIsAWholeNumberOrNull) {
  for (const auto& [percent, text] : std::vector<std::pair<std::optional<std::uint8_t>, std::string>>{
           {std::nullopt, R"({"updateProgress":null})"}, {0, R"({"updateProgress":0})"},
           {7, R"({"updateProgress":7})"}, {100, R"({"updateProgress":100})"}}) {
    ReplyValue object = ReplyValue::object();
    write_update_progress_field(object, percent);
    EXPECT_EQ(object.dump(), text);
  }
}

// --- Saving

const Preferences kEdited{.zoom = 2.0, .mutedUntil = 0, .quietEnabled = true, .quietStart = 1320, .quietEnd = 360,
                          .groupUpdates = false, .autoUpdates = false};

class SavingTest : public SettingsPageTest {
 protected:
  // The stored zoom of 1.5 and the mute differ from kEdited's 2.0 and 0, so a save that copied
  // either of them would show in the file.
  SavingTest() : SettingsPageTest({{"u1", {.zoom = 1.5, .mutedUntil = 4102444800}}}) { sign_in("u1"); }
};

TEST_F(SavingTest, RefusalsChangeNothing) {
  struct Case {
    const char* what;
    std::optional<std::string> current;
    std::string user;
    Preferences received;
    std::string error;
  };
  Preferences zoom_zero = kEdited;
  zoom_zero.zoom = 0;
  Preferences equal_hours = kEdited;
  equal_hours.quietStart = equal_hours.quietEnd = 600;
  Preferences late_start = kEdited;
  // Minutes of the day run from 0 to 1439, so 1440 is the first value past the end.
  late_start.quietStart = 1440;
  // The third case is wrong in two ways at once, hours and account, and its sentence tells which
  // check comes first. The last two send a valid record, so only the account can be the reason.
  const Case cases[] = {
      {"zoom 0, never stored, still checked", "u1", "u1", zoom_zero, "Text size must be between 25% and 500%"},
      {"quiet hours on with equal ends", "u1", "u1", equal_hours,
       "Choose different valid start and end times for quiet hours"},
      {"quiet hours checked before the account", "u2", "u1", equal_hours,
       "Choose different valid start and end times for quiet hours"},
      {"a start past the day", "u1", "u1", late_start, "Choose different valid start and end times for quiet hours"},
      {"another account is current", "u2", "u1", kEdited, "Your account changed. Reopen desktop settings."},
      {"signed out", std::nullopt, "u1", kEdited, "Your account changed. Reopen desktop settings."},
  };
  const std::string before = preferences_text();
  for (const auto& c : cases) {
    sign_in(c.current);
    // Asks for start at sign-in, so that a save reaching that step in spite of the refusal would
    // show up as a registrar call.
    EXPECT_EQ(save_desktop_settings(app, c.user, c.received, true).error(), c.error) << c.what;
    EXPECT_EQ(preferences_text(), before) << c.what;
    EXPECT_EQ(registrar->calls, no_calls()) << c.what << ": start at sign-in untouched";
    EXPECT_EQ(views->calls(), no_calls()) << c.what;
  }
}

TEST_F(SavingTest, StoresTheFiveFieldsAndKeepsTextSizeAndMute) {
  // The received mute is ignored, not validated: even the lowest 64-bit value is accepted and
  // leaves the stored one in place.
  for (const std::int64_t sent_mute : {std::int64_t{0}, std::numeric_limits<std::int64_t>::min()}) {
    Preferences received = kEdited;
    received.mutedUntil = sent_mute;
    ASSERT_TRUE(save_desktop_settings(app, "u1", received, true));
    EXPECT_EQ(preferences_text(),
              R"({"u1":{"zoom":1.5,"mutedUntil":4102444800,"quietEnabled":true,"quietStart":1320,"quietEnd":360,)"
              R"("groupUpdates":false,"autoUpdates":false}})");
  }
  EXPECT_TRUE(registrar->enabled);
  EXPECT_EQ(views->calls().back(), "refresh_tray");
}

TEST_F(SettingsPageTest, TheFirstSaveOfAnAccountCreatesItsEntry) {
  sign_in("u9");
  with_startup_item(true);
  // The new entry starts from the defaults, so the zoom is stored as 1.0 although kEdited sends
  // 2.0. The check item starts as true to make its change to false visible.
  ASSERT_TRUE(save_desktop_settings(app, "u9", kEdited, false));
  EXPECT_EQ(preferences_text(),
            R"({"u9":{"zoom":1.0,"mutedUntil":0,"quietEnabled":true,"quietStart":1320,"quietEnd":360,)"
            R"("groupUpdates":false,"autoUpdates":false}})");
  EXPECT_EQ(startup_mark(), false);
  EXPECT_EQ(views->calls(), (std::vector<std::string>{"refresh_tray"}));
}

class PolicyOnTest : public SettingsPageTest {
 protected:
  PolicyOnTest() : SettingsPageTest({}, {.start_at_sign_in = true}) { sign_in("u1"); }
};

TEST_F(PolicyOnTest, ThePolicyWinsOverThePageAndTheCheckItemShowsIt) {
  // The mark and the request are both false, so a mark of true can only come from the value the
  // policy decided.
  with_startup_item(false);
  ASSERT_TRUE(save_desktop_settings(app, "u1", kEdited, false));
  EXPECT_EQ(registrar->calls, (std::vector<std::string>{"enable"}));
  EXPECT_EQ(startup_mark(), true);
  EXPECT_EQ(views->calls(), (std::vector<std::string>{"refresh_tray"}));
}

TEST_F(SavingTest, AStartAtSignInFailureKeepsThePreferencesSaved) {
  with_startup_item(false);
  registrar->fail = true;
  // The preferences are stored before the registrar is asked, so the edited start of 1320 stays in
  // the file. The check item and the tray come after it and are not reached.
  EXPECT_EQ(save_desktop_settings(app, "u1", kEdited, true).error(), "Could not change the startup setting");
  EXPECT_NE(preferences_text().find(R"("quietStart":1320)"), std::string::npos);
  EXPECT_EQ(startup_mark(), false) << "the check item stays as it was";
  EXPECT_EQ(views->calls(), no_calls()) << "and the tray";
}

// --- Actions

class ActionTest : public SettingsPageTest {
 protected:
  ActionTest() : SettingsPageTest({{"u1", {.zoom = 2.0}}}) {}
  // Runs the coroutine to its end on the fixture's runtime, so the effects can be checked as soon
  // as this returns.
  Result<void> act(std::string action) { return shell::testing::run_to_end(*runtime, desktop_action(app, action)); }
};

TEST_F(ActionTest, NamesAreMatchedExactly) {
  sign_in("u1");
  // Near misses in case, spacing, punctuation and a trailing newline: no trimming or folding may
  // happen before the comparison.
  for (const char* name : {"Mute", " mute", "mute ", "MUTE", "", "open\n", "check-update"}) {
    EXPECT_EQ(act(name).error(), "Unknown desktop action") << '"' << name << '"';
  }
  EXPECT_EQ(views->calls(), no_calls());
  EXPECT_TRUE(app.fake_notifier().shown().empty());
  EXPECT_EQ(updater->checks(), 0);
}

TEST_F(ActionTest, ResetZoomNeedsAnAccountAndThenResetsAndAppliesIt) {
  const std::string before = preferences_text();
  EXPECT_EQ(act("reset_zoom").error(), "Sign in to reset your text size");
  EXPECT_EQ(preferences_text(), before);
  EXPECT_EQ(views->calls(), no_calls());

  sign_in("u1");
  ASSERT_TRUE(act("reset_zoom"));
  // Memory and file are checked apart, since the reset has to reach both.
  EXPECT_EQ(settings->preferences.lock()->accounts.at("u1").zoom, 1.0);
  EXPECT_NE(preferences_text().find(R"("zoom":1.0)"), std::string::npos);
  EXPECT_EQ(views->calls(), (std::vector<std::string>{"apply_zoom_to_windows"}));
}

TEST_F(ActionTest, MuteAndResumeChangeTheCurrentAccountsMute) {
  EXPECT_EQ(act("mute").error(), "Sign in to change notification preferences");
  sign_in("u1");
  // Taken before the action, so now + 3600 is a firm lower bound; the 60 seconds above it allow
  // for a slow run.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_TRUE(act("mute"));
  // Copies the value out; the guard is a temporary that ends with the statement, so the next
  // action can take the lock.
  const auto muted = settings->preferences.lock()->accounts.at("u1").mutedUntil;
  EXPECT_GE(muted, now + 3600);
  EXPECT_LE(muted, now + 3600 + 60);
  ASSERT_TRUE(act("resume"));
  EXPECT_EQ(settings->preferences.lock()->accounts.at("u1").mutedUntil, 0);
}

TEST_F(ActionTest, TheTestNotificationShowsWhileAlertsArePausedAndReportsTheNotifiersFailure) {
  sign_in("u1");
  ASSERT_TRUE(act("mute"));
  ASSERT_TRUE(act("test"));
  ASSERT_EQ(app.fake_notifier().shown().size(), 1u);
  EXPECT_EQ(app.fake_notifier().shown()[0].title, "Varno notifications are ready");
  EXPECT_EQ(app.fake_notifier().shown()[0].body, "This is a test alert from your desktop app.");
  EXPECT_EQ(app.fake_notifier().shown()[0].icon, folder / "icon.png");

  app.fake_notifier().fail_shows();
  EXPECT_EQ(act("test").error(), std::string(shell::kNotificationFailed));
}

TEST_F(ActionTest, OpenRevealsAndReconnectWakesTheSupervisor) {
  ASSERT_TRUE(act("open"));
  EXPECT_EQ(views->calls(), (std::vector<std::string>{"show_primary_window"}));
  ASSERT_TRUE(act("reconnect"));
  // The wake-up stays pending for the supervisor's next wait, which then ends at once.
  shell::testing::run_to_end(*runtime, settings->reconnect_signal.wait());
}

TEST_F(ActionTest, CheckAndInstallGoToTheUpdates) {
  EXPECT_EQ(act("install_update").error(), "Check for updates first");
  const auto update = offered("0.5.0");
  updater->offer(update);
  // Without a content length there is nothing to measure a percentage against, and the download
  // must still complete.
  updater->serve(update.url, {.pieces = {"installer"}, .content_length = std::nullopt, .failure = std::nullopt});
  ASSERT_TRUE(act("check_update"));
  EXPECT_EQ(updater->checks(), 1);
  // A check downloads the update but does not install it; that takes the separate action.
  EXPECT_TRUE(updater->installs().empty());
  ASSERT_TRUE(act("install_update"));
  ASSERT_EQ(updater->installs().size(), 1u);
  EXPECT_EQ(updater->installs()[0].installer, "installer");

  // Held by a named variable to the end of the test. As a temporary the permit would go back at
  // once, and the check would start.
  const auto permit = updates->check_lock.try_acquire();
  EXPECT_EQ(act("check_update").error(), "An update check is already running");
}

}  // namespace
}  // namespace varno::settings
