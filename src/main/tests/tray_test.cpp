#include "main/tray.h"

#include <gtest/gtest.h>

#include "common/testing/temp_folder.h"
#include "context/embedded_images.h"
#include "delivery/toasts.h"
#include "main/views.h"
#include "onboarding/onboarding.h"
#include "onboarding/setup_commands.h"
#include "onboarding/setup_window.h"
#include "preferences/settings.h"
#include "preferences/tests/fake_registrar.h"
#include "shell/fakes/fake_application.h"
#include "shell/fakes/fake_notifier.h"
#include "shell/fakes/fake_tray.h"
#include "shell/icon/png_image.h"
#include "shell/fakes/fake_self_updater.h"
#include "shell/runtime/runtime.h"
#include "shell/runtime/tests/run_to_end.h"
#include "updates/updates.h"

namespace varno::app {
namespace {

using shell::fakes::FakeApplication;
using shell::fakes::FakeTray;

class TrayTest : public ::testing::Test {
 protected:
  TrayTest() { make_app(std::nullopt); }

  void make_app(std::optional<bool> policy) {
    app = std::make_unique<FakeApplication>();
    settings = std::make_shared<preferences::Settings>(folder.path() / "preferences.json", preferences::AccountsMap{},
                                                       preferences::MachinePolicies{.start_at_sign_in = policy});
    app->state().manage(settings);
    app->state().manage<ProgramViews>(std::make_shared<DesktopViews>(*app));
    app->state().manage<preferences::StartAtSignInRegistrar>(registrar);
    app->state().manage(std::make_shared<delivery::NotificationIcon>(delivery::NotificationIcon{folder.path() / "icon.png"}));
    app->state().manage(std::make_shared<shell::Runtime>(1, 1));
    main = app->add_window({.label = "main"});
  }

  std::shared_ptr<FakeTray> tray() { return std::dynamic_pointer_cast<FakeTray>(app->tray(kTrayId)); }

  varno::testing::TempFolder folder;
  std::shared_ptr<preferences::testing::FakeStartAtSignInRegistrar> registrar =
      std::make_shared<preferences::testing::FakeStartAtSignInRegistrar>();
  std::unique_ptr<FakeApplication> app;
  std::shared_ptr<preferences::Settings> settings;
  std::shared_ptr<shell::fakes::FakeWindow> main;
};

TEST_F(TrayTest, IsBuiltWithItsElevenItems) {
  registrar->enabled = true;
  ASSERT_TRUE(build_tray(*app));
  ASSERT_TRUE(tray());
  EXPECT_EQ(tray()->tooltip(), "Varno — Connecting notifications");
  EXPECT_EQ(tray()->image().width, 512u);
  const std::vector<shell::TrayMenuEntry> expected = {
      {.id = "open", .text = "Open Varno"},
      {.id = "connection", .text = "Connecting", .enabled = false},
      {.id = "unread", .text = "Unread notifications: unavailable", .enabled = false},
      {.id = "reconnect", .text = "Reconnect notifications"},
      {.id = "settings", .text = "Desktop settings"},
      {.id = "mute", .text = "Mute alerts for one hour", .enabled = false},
      {.id = "resume", .text = "End temporary mute", .enabled = false},
      {.id = "introduction", .text = "Getting started"},
      {.id = "startup", .text = "Start at sign-in", .enabled = true, .checked = true},
      {.id = "test", .text = "Test desktop notification"},
      {.id = "quit", .text = "Quit Varno (stops notifications)"},
  };
  EXPECT_EQ(tray()->menu(), expected);
  EXPECT_TRUE(app->state().find<StartupItem>());
  EXPECT_TRUE(app->state().find<TrayItems>());
}

TEST_F(TrayTest, APolicyDisablesTheStartupItemAndAFailingQueryEndsTheBuild) {
  make_app(false);
  ASSERT_TRUE(build_tray(*app));
  EXPECT_FALSE(tray()->entry("startup").enabled);

  make_app(std::nullopt);
  registrar->fail = true;
  EXPECT_EQ(build_tray(*app).error(), "registrar failed");
}

TEST_F(TrayTest, MenuClicksDoWhatTheirItemsSay) {
  ASSERT_TRUE(build_tray(*app));
  tray()->user_clicks("open");
  EXPECT_TRUE(main->visible());

  tray()->user_clicks("test");
  const auto shown = app->fake_notifier().shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Varno notifications are ready");
  EXPECT_EQ(shown[0].body, "Varno can show desktop alerts while its window is closed.");
  EXPECT_EQ(shown[0].icon, folder.path() / "icon.png");

  app->fake_notifier().fail_shows();
  tray()->user_clicks("test");
  EXPECT_EQ(settings->status_text.get(), "Could not display a desktop notification");

  EXPECT_FALSE(tray()->user_clicks("mute")) << "disabled while nobody is signed in";
  settings->preferences.lock()->current_account = "ann";
  refresh_tray(*app);
  EXPECT_TRUE(tray()->user_clicks("mute"));
  EXPECT_GT(settings->preferences.lock()->accounts.at("ann").mutedUntil, 0);
  EXPECT_TRUE(tray()->user_clicks("resume"));
  EXPECT_EQ(settings->preferences.lock()->accounts.at("ann").mutedUntil, 0);

  tray()->user_clicks("quit");
  EXPECT_EQ(app->exit_code(), 0);
}

shell::Task<void> nothing() { co_return; }

TEST_F(TrayTest, GettingStartedWhileSignedOutTellsTheStatusAndRevealsTheMainWindow) {
  app->state().manage(std::make_shared<onboarding::Onboarding>(folder.path(), onboarding::CompletedSet{}));
  ASSERT_TRUE(build_tray(*app));
  tray()->user_clicks("introduction");
  // One worker: the task has ended once a later one has.
  shell::testing::run_to_end(app->state().get<shell::Runtime>(), nothing());
  EXPECT_EQ(settings->status_text.get(), "Sign in to Varno to open the introduction");
  EXPECT_EQ(tray()->tooltip(), "Varno · Sign in to Varno to open the introduction");
  EXPECT_TRUE(main->visible());
  EXPECT_FALSE(app->window("onboarding"));
}

TEST_F(TrayTest, WhileASetupIsPendingTheProgramComesForwardAsItsSetupWindow) {
  app->state().manage(std::make_shared<onboarding::Onboarding>(folder.path(), onboarding::CompletedSet{}));
  ASSERT_TRUE(build_tray(*app));
  (void)main->show();
  ASSERT_TRUE(onboarding::on_session_changed(*app, {.id = "ann", .name = "Ann"}));
  auto setup = app->fake_window("onboarding");
  ASSERT_TRUE(setup);
  EXPECT_FALSE(main->visible());

  EXPECT_FALSE(setup->user_closes());
  tray()->user_clicks("open");
  EXPECT_TRUE(setup->visible());
  EXPECT_FALSE(main->visible());

  ASSERT_TRUE(onboarding::finish_onboarding(*app, *setup, true));
  EXPECT_FALSE(setup->visible());
  EXPECT_TRUE(main->visible());
  EXPECT_EQ(tray()->entry("startup").checked, true);

  // A sign-out while a setup is pending and shown brings the main window back.
  ASSERT_TRUE(onboarding::on_session_changed(*app, {.id = "bob", .name = "Bob"}));
  EXPECT_TRUE(setup->visible());
  EXPECT_FALSE(main->visible());
  onboarding::reset_onboarding_session(*app);
  EXPECT_FALSE(setup->visible());
  EXPECT_TRUE(main->visible());
  EXPECT_TRUE(main->focused());
}

TEST_F(TrayTest, TheStartupClickAppliesTheNewMarkOrFlipsItBack) {
  ASSERT_TRUE(build_tray(*app));
  tray()->user_clicks("startup");
  EXPECT_TRUE(registrar->enabled);
  EXPECT_EQ(tray()->entry("startup").checked, true);
  EXPECT_EQ(settings->status_text.get(), "Connecting");

  registrar->fail = true;
  tray()->user_clicks("startup");
  EXPECT_EQ(tray()->entry("startup").checked, true) << "flipped back";
  EXPECT_EQ(settings->status_text.get(), "Could not change startup setting");
}

TEST_F(TrayTest, OnlyALeftClickReleasedRevealsTheProgram) {
  ASSERT_TRUE(build_tray(*app));
  tray()->user_clicks_icon({.button = shell::MouseButton::left, .state = shell::ButtonState::down});
  tray()->user_clicks_icon({.button = shell::MouseButton::middle, .state = shell::ButtonState::up});
  EXPECT_FALSE(main->visible());
  tray()->user_clicks_icon({.button = shell::MouseButton::left, .state = shell::ButtonState::up});
  EXPECT_TRUE(main->visible());
}

TEST_F(TrayTest, RefreshShowsStatusUnreadPauseAndTheDot) {
  ASSERT_TRUE(build_tray(*app));
  settings->status_text.set("Notifications connected");
  settings->unread_count.set(2);
  settings->preferences.lock()->current_account = "ann";
  settings->preferences.lock()->accounts["ann"].mutedUntil = std::numeric_limits<std::int64_t>::max();
  refresh_tray(*app);
  EXPECT_EQ(tray()->entry("connection").text, "Notifications connected · Alerts paused");
  EXPECT_EQ(tray()->entry("unread").text, "Unread notifications: 2");
  EXPECT_EQ(tray()->entry("settings").text, "Desktop settings");
  EXPECT_TRUE(tray()->entry("mute").enabled);
  EXPECT_TRUE(tray()->entry("resume").enabled);
  EXPECT_EQ(tray()->tooltip(), "Varno · Notifications connected · Alerts paused");
  auto plain = shell::decode_png_rgba(context::app_icon_png());
  EXPECT_NE(tray()->image().rgba, plain->rgba) << "the dot is painted";

  settings->unread_count.set(0);
  refresh_tray(*app);
  EXPECT_EQ(tray()->image().rgba, plain->rgba) << "no dot for a count of 0";
  settings->unread_count.set(5);
  refresh_tray(*app);
  settings->unread_count.set(std::nullopt);
  refresh_tray(*app);
  EXPECT_EQ(tray()->image().rgba, plain->rgba) << "the dot goes with the count";
  EXPECT_EQ(tray()->entry("unread").text, "Unread notifications: unavailable");
}

TEST_F(TrayTest, ARefreshSendsTheImageOnlyWhenTheDotComesOrGoes) {
  ASSERT_TRUE(build_tray(*app));
  settings->status_text.set("Notifications connected");
  // Each refresh's count, and whether the image changes with it.
  const struct {
    std::optional<std::uint64_t> unread;
    bool changes;
  } cases[] = {{std::nullopt, false}, {0, false}, {1, true}, {2, false}, {900, false},
               {0, true},             {std::nullopt, false}, {3, true}};
  std::size_t sent = tray()->images_set();
  for (const auto& c : cases) {
    settings->unread_count.set(c.unread);
    refresh_tray(*app);
    const std::string count = c.unread ? std::to_string(*c.unread) : "unavailable";
    EXPECT_EQ(tray()->images_set(), sent + (c.changes ? 1 : 0)) << count;
    EXPECT_EQ(tray()->entry("unread").text, "Unread notifications: " + count);
    sent = tray()->images_set();
  }
  EXPECT_NE(tray()->image().rgba, shell::decode_png_rgba(context::app_icon_png())->rgba) << "the dot of 3 is shown";
}

TEST_F(TrayTest, TheSettingsItemShowsADownloadedUpdate) {
  ASSERT_TRUE(build_tray(*app));
  auto updates = std::make_shared<updates::Updates>(
      updates::UpdateSource{.manifest_address = "https://app.varno.example/desktop/updates/latest.json"});
  auto updater = std::make_shared<shell::fakes::FakeSelfUpdater>();
  app->state().manage(updates);
  app->state().manage<shell::SelfUpdater>(updater);
  const shell::UpdateDescription update{.version = "0.4.3", .url = "https://app.varno.example/varno-0.4.3"};
  updater->offer(update);
  updater->serve(update.url, {.pieces = {"installer"}});
  // The check refreshes the tray when it ends.
  ASSERT_TRUE(shell::testing::run_to_end(app->state().get<shell::Runtime>(), updates::check_for_updates(*app)));
  EXPECT_EQ(tray()->entry("settings").text, "Desktop settings · Update ready");

  updater->offer(std::nullopt);
  ASSERT_TRUE(shell::testing::run_to_end(app->state().get<shell::Runtime>(), updates::check_for_updates(*app)));
  EXPECT_EQ(tray()->entry("settings").text, "Desktop settings");
}

TEST(TrayTexts, ShowStatusUnreadPauseAndUpdate) {
  const auto plain = tray_texts("Notifications connected", 3, false, false);
  EXPECT_EQ(plain.settings, "Desktop settings");
  EXPECT_EQ(plain.connection, "Notifications connected");
  EXPECT_EQ(plain.unread, "Unread notifications: 3");
  EXPECT_EQ(plain.tooltip, "Varno · Notifications connected");

  const auto paused = tray_texts("Reconnecting", std::nullopt, true, true);
  EXPECT_EQ(paused.settings, "Desktop settings · Update ready");
  EXPECT_EQ(paused.connection, "Reconnecting · Alerts paused");
  EXPECT_EQ(paused.unread, "Unread notifications: unavailable");
  EXPECT_EQ(paused.tooltip, "Varno · Reconnecting · Alerts paused");
  EXPECT_EQ(tray_texts("Connecting", 0, false, false).unread, "Unread notifications: 0");
}

TEST(UnreadDot, IsPaintedInsideItsScanOnly) {
  context::RgbaImage image{.rgba = std::vector<std::uint8_t>(512 * 512 * 4, 0), .width = 512, .height = 512};
  paint_unread_dot(image);
  auto pixel = [&](std::size_t x, std::size_t y) {
    const auto* p = image.rgba.data() + 4 * (y * 512 + x);
    return std::vector<std::uint8_t>(p, p + 4);
  };
  const std::vector<std::uint8_t> dot{0x8B, 0xD3, 0xA8, 0xFF}, untouched{0, 0, 0, 0};
  EXPECT_EQ(pixel(425, 425), dot);
  EXPECT_EQ(pixel(425, 340), dot) << "the topmost point is painted";
  EXPECT_EQ(pixel(340, 425), dot) << "the leftmost point is painted";
  EXPECT_EQ(pixel(425, 510), untouched) << "the lowest point lies outside the scan";
  EXPECT_EQ(pixel(510, 425), untouched) << "the rightmost point lies outside the scan";
  EXPECT_EQ(pixel(341, 341), untouched) << "outside the disk";
}

}  // namespace
}  // namespace varno::app
