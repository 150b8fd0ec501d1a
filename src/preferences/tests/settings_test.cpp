/*
 * Tests the live settings: which account is current, how a change to its record is saved, and what
 * the views are told. A change edits a record, validates it, writes the map through a temporary
 * file and a rename, and only then becomes live, so the tests compare the map in memory with the
 * bytes on disk. Account switches and changes share the preferences lock, which one test checks
 * with a second thread. The fixture begins without settings; a test calls start before it uses
 * them, then signs in where an account is needed.
 */
#include "preferences/settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "common/testing/fake_program_views.h"
#include "preferences/testing/fake_wall_clock.h"
#include "preferences/tests/printing.h"
#include "common/testing/temp_folder.h"

namespace varno::preferences {
namespace {

using varno::testing::FakeProgramViews;
using varno::testing::read_file;
using varno::testing::TempFolder;
using varno::testing::FakeWallClock;
using varno::testing::write_file;

// Settings over a data folder whose preferences.json holds the given map.
class SettingsTest : public ::testing::Test {
 protected:
  // An empty map writes no file, so a test that starts with {} can later tell from the file's
  // existence whether anything was saved.
  void start(AccountsMap accounts, MachinePolicies policies = {}) {
    if (!accounts.empty()) write_file(file(), serialize_preferences_map(accounts).value());
    settings.emplace(file(), std::move(accounts), policies);
  }
  std::filesystem::path file() const { return folder / "preferences.json"; }
  // Returns a copy made while the lock is held, so the result stays stable once the lock is
  // released.
  AccountsMap live_map() const { return settings->preferences.lock()->accounts; }
  void sign_in(std::optional<std::string> account) { set_preferences_account(*settings, views, std::move(account)); }

  // Declared before settings and therefore destroyed after them: the folder outlasts the object
  // that saves into it.
  TempFolder folder;
  std::optional<Settings> settings;
  varno::testing::FakeProgramViews views;
};

TEST_F(SettingsTest, StartsWithTheInitialValues) {
  start({{"a", {.zoom = 2.0}}}, {.start_at_sign_in = false, .updates_managed = true});
  EXPECT_EQ(settings->path, file());
  EXPECT_EQ(current_account_key(*settings), std::nullopt);
  EXPECT_EQ(live_map(), (AccountsMap{{"a", {.zoom = 2.0}}}));
  EXPECT_EQ(settings->status_text.get(), "Connecting");
  EXPECT_EQ(settings->current_audience.get(), std::nullopt);
  EXPECT_EQ(settings->unread_count.get(), std::nullopt);
  EXPECT_TRUE(settings->updates_managed);
  EXPECT_EQ(settings->start_at_sign_in_policy, false);
}

TEST_F(SettingsTest, CurrentAccountPreferencesAreTheDefaultsWithoutAnEntry) {
  start({{"a", {.zoom = 2.0}}});
  EXPECT_EQ(current_account_preferences(*settings), Preferences{});
  sign_in("a");
  EXPECT_EQ(current_account_preferences(*settings), (Preferences{.zoom = 2.0}));
  // Account b has no entry, so this shows that a's zoom does not carry over after a switch.
  sign_in("b");
  EXPECT_EQ(current_account_preferences(*settings), Preferences{});
  EXPECT_EQ(live_map().size(), 1u) << "reading adds no entry";
}

TEST_F(SettingsTest, AnAccountSwitchClearsTheBatchStateAndUpdatesTheViews) {
  start({});
  sign_in("a");
  settings->current_audience.set("a");
  settings->unread_count.set(3);
  // The first sign-in was itself a switch and has already called the views; without clearing, the
  // checks below would count those calls.
  views.clear();

  sign_in("a");
  EXPECT_EQ(settings->current_audience.get(), "a") << "the same account changes nothing";
  EXPECT_EQ(settings->unread_count.get(), 3u);
  EXPECT_TRUE(views.calls().empty());

  sign_in(std::nullopt);
  EXPECT_EQ(current_account_key(*settings), std::nullopt);
  EXPECT_EQ(settings->current_audience.get(), std::nullopt);
  EXPECT_EQ(settings->unread_count.get(), std::nullopt);
  EXPECT_EQ(views.calls(),
            (std::vector<std::string>{"apply_zoom_to_windows", "reload_settings_page", "refresh_tray"}));
  views.clear();
  // Going from no account to no account is not a switch either.
  sign_in(std::nullopt);
  EXPECT_TRUE(views.calls().empty());
}

TEST_F(SettingsTest, AChangeSavesTheMapAndThenMakesItLive) {
  start({{"b", {.zoom = 2.0}}});
  sign_in("a");
  const auto changed = update_account_preferences(*settings, "a", [](Preferences& p) { p.quietEnabled = true; });
  ASSERT_TRUE(changed.ok()) << changed.error();
  const AccountsMap expected = {{"a", {.quietEnabled = true}}, {"b", {.zoom = 2.0}}};
  EXPECT_EQ(live_map(), expected);
  // Compares bytes rather than a loaded map, so the file must be exactly what the serializer gives
  // for the new live map.
  EXPECT_EQ(read_file(file()), serialize_preferences_map(expected).value());
  // The rename turns the temporary file into preferences.json; one left behind would mean the save
  // stopped half way.
  EXPECT_FALSE(std::filesystem::exists(folder / "preferences.tmp"));
}

TEST_F(SettingsTest, AFailedChangeLeavesMapAndFileAsTheyWere) {
  struct Case {
    const char* name;
    std::function<void(Preferences&)> change;
    std::function<void(const std::filesystem::path& folder)> break_folder;
    std::string_view error;
    const char* account = "a";
  };
  // The rows fail at successive stages: validation, serializing, writing the temporary file, and
  // the rename. The first two need no damage to the folder, because the record or the account id
  // is at fault. The id "caf\xE9" is not UTF-8, so its valid zoom of 3 cannot be stored, and no
  // entry for it may remain in the live map.
  const Case cases[] = {
      {"invalid record", [](Preferences& p) { p.zoom = 6; }, nullptr, text_size_invalid},
      {"account id that is not UTF-8, which the file cannot hold", [](Preferences& p) { p.zoom = 3; }, nullptr,
       preferences_not_saved, "caf\xE9"},
      {"invalid quiet hours", [](Preferences& p) { p.quietStart = p.quietEnd = 5, p.quietEnabled = true; }, nullptr,
       quiet_hours_invalid},
      {"temporary file cannot be written", [](Preferences& p) { p.zoom = 3; },
       [](const auto& folder) { std::filesystem::create_directory(folder / "preferences.tmp"); },
       preferences_not_saved},
      {"rename fails", [](Preferences& p) { p.zoom = 3; },
       [](const auto& folder) {
         // A rename onto a folder fails; keep the old content inside so that it can be compared.
         std::filesystem::rename(folder / "preferences.json", folder / "old");
         std::filesystem::create_directory(folder / "preferences.json");
         std::filesystem::rename(folder / "old", folder / "preferences.json" / "old");
       },
       preferences_not_saved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder data;
    const AccountsMap before = {{"a", {.zoom = 2.0}}};
    write_file(data / "preferences.json", serialize_preferences_map(before).value());
    Settings settings(data / "preferences.json", before, {});
    set_preferences_account(settings, views, c.account);
    // Done after the good file is written and the settings exist, so that only the save meets the
    // damaged folder.
    if (c.break_folder) c.break_folder(data.path());

    EXPECT_EQ(update_account_preferences(settings, c.account, c.change).error(), c.error);
    EXPECT_EQ(settings.preferences.lock()->accounts, before);
    // In the rename row preferences.json is now a folder, and the old content lies inside it as
    // "old".
    const auto old_content = std::filesystem::is_directory(data / "preferences.json")
                                 ? data / "preferences.json" / "old"
                                 : data / "preferences.json";
    EXPECT_EQ(read_file(old_content), serialize_preferences_map(before).value());
  }
}

TEST_F(SettingsTest, AChangeForAnAccountThatIsNoLongerCurrentIsRefused) {
  start({});
  sign_in("a");
  // Holds the key by value, as a caller would between choosing an account and changing it, so the
  // switch to b does not alter it.
  const auto chosen = current_account_key(*settings);
  sign_in("b");  // between the caller's choice and its change
  EXPECT_EQ(update_account_preferences(*settings, *chosen, [](Preferences& p) { p.zoom = 2; }).error(),
            account_changed);
  sign_in(std::nullopt);
  EXPECT_EQ(reset_account_zoom(*settings, "b").error(), account_changed);
  sign_in("ab");
  EXPECT_EQ(reset_account_zoom(*settings, "a").error(), account_changed) << "ids compare as whole byte strings";
  EXPECT_TRUE(live_map().empty());
  // No file existed at the start, so its absence proves that none of the refused changes reached
  // the disk.
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SettingsTest, AnAccountSwitchWaitsForARunningChangeToCommit) {
  start({});
  sign_in("a");
  // Declared outside the callback so that it can be joined after the change returns. Joining
  // inside would deadlock: the switch waits for the lock, and the procedure holds that lock until
  // the callback is done.
  std::thread switcher;
  std::atomic<bool> switched = false;
  const auto changed = update_account_preferences(*settings, "a", [&](Preferences& p) {
    p.zoom = 2;
    switcher = std::thread([&] {
      sign_in("b");
      switched = true;
    });
    // The switch needs the preferences lock, which the procedure holds until after the rename.
    for (int i = 0; i < 1000 && !switched; ++i) std::this_thread::yield();
    // The yields give the other thread a chance to run but cannot force it, so a pass here is
    // evidence, not proof. The loop is bounded because the switch is not supposed to finish at
    // this point.
    EXPECT_FALSE(switched);
  });
  // Comes before the ASSERT, which returns from the test on failure: destroying a thread that was
  // not joined would end the whole process.
  switcher.join();
  ASSERT_TRUE(changed.ok()) << changed.error();
  EXPECT_EQ(current_account_key(*settings), "b");
  EXPECT_EQ(live_map(), (AccountsMap{{"a", {.zoom = 2.0}}}));
  EXPECT_EQ(read_file(file()), serialize_preferences_map(live_map()).value());
}

TEST_F(SettingsTest, MuteRunsFromNowAndResumeWritesZero) {
  start({{"a", {.mutedUntil = 1700000500, .quietEnabled = true, .quietStart = 60, .quietEnd = 120}}});
  const FakeWallClock clock(1700000000);

  EXPECT_EQ(set_temporary_mute(*settings, views, 3600, clock).error(), sign_in_to_change_notifications);
  EXPECT_TRUE(views.calls().empty());

  sign_in("a");
  views.clear();
  ASSERT_TRUE(set_temporary_mute(*settings, views, 3600, clock).ok());
  // 1700000000 + 3600 gives 1700003600; adding to the mute already running until 1700000500 would
  // give 1700004100.
  EXPECT_EQ(current_account_preferences(*settings).mutedUntil, 1700003600) << "restarts, does not add up";
  EXPECT_EQ(current_account_preferences(*settings).quietStart, 60u) << "the rest of the record stays";
  EXPECT_EQ(views.calls(), std::vector<std::string>{"refresh_tray"});

  ASSERT_TRUE(set_temporary_mute(*settings, views, 0, clock).ok());
  EXPECT_EQ(current_account_preferences(*settings).mutedUntil, 0);
  ASSERT_TRUE(set_temporary_mute(*settings, views, 0, clock).ok()) << "resume without a mute still saves";
  // One refresh for the mute and one for each of the two resumes, although the second resume
  // changed no value.
  EXPECT_EQ(views.calls().size(), 3u);

  // The sum does not fit a signed 64-bit time, so it stops at the largest value; wrapping would
  // put the end in the past and unmute at once.
  ASSERT_TRUE(set_temporary_mute(*settings, views, UINT64_MAX, clock).ok());
  EXPECT_EQ(current_account_preferences(*settings).mutedUntil, INT64_MAX) << "no wrap into the past";
  EXPECT_EQ(read_file(file()), serialize_preferences_map(live_map()).value());
}

TEST_F(SettingsTest, AFailedMuteLeavesTheRecordAndTheTray) {
  start({});
  sign_in("a");
  views.clear();
  // A folder in the place of the temporary file makes the save fail after the new record has
  // passed validation.
  std::filesystem::create_directory(folder / "preferences.tmp");
  EXPECT_EQ(set_temporary_mute(*settings, views, 3600, FakeWallClock(100)).error(), preferences_not_saved);
  EXPECT_EQ(current_account_preferences(*settings).mutedUntil, 0);
  EXPECT_TRUE(views.calls().empty());
}

TEST_F(SettingsTest, AZoomResetForAnAccountWithoutEntryAddsPureDefaults) {
  start({{"b", {.zoom = 3.0}}});
  sign_in("a");
  ASSERT_TRUE(reset_account_zoom(*settings, "a").ok());
  // The new entry for a has zoom 1.0 and the other defaults; nothing is taken over from b, whose
  // zoom of 3.0 stays until its own reset.
  EXPECT_EQ(live_map(), (AccountsMap{{"a", {}}, {"b", {.zoom = 3.0}}}));
  sign_in("b");
  ASSERT_TRUE(reset_account_zoom(*settings, "b").ok());
  EXPECT_EQ(live_map().at("b"), Preferences{});
}

}  // namespace
}  // namespace varno::preferences
