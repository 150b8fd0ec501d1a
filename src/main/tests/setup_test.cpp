#include "main/setup.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "common/testing/temp_folder.h"
#include "context/embedded_images.h"
#include "delivery/toasts.h"
#include "onboarding/onboarding.h"
#include "preferences/settings.h"
#include "preferences/tests/fake_registrar.h"
#include "shell/fakes/fake_application.h"
#include "shell/fakes/fake_tray.h"
#include "shell/runtime/runtime.h"
#include "updates/updates.h"
#include "window_rules/tray_items.h"

namespace varno::app {
namespace {

namespace fs = std::filesystem;
using shell::fakes::FakeApplication;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SetupTest : public ::testing::Test {
 protected:
  SetupTest() { prepare(app); }

  void prepare(FakeApplication& application) {
    application.set_data_dir(data());
    application.state().manage<preferences::StartAtSignInRegistrar>(registrar);
    // No worker: the background tasks that set-up starts (delivery begins at once) would otherwise run on
    // against an application the test is destroying.
    application.state().manage(std::make_shared<shell::Runtime>(0, 1));
  }

  SetupInputs inputs(std::vector<std::string> arguments, std::string_view origin = "https://app.varno.example/") {
    return {.origin_text = origin,
            .allow_local_http = false,
            .policy_file = folder.path() / "policies.json",
            .arguments = std::move(arguments)};
  }

  // The whole start: set-up and what it leaves for after the window was drawn.
  shell::Result<void> setup(std::vector<std::string> arguments = {"varno-desktop"},
                            std::string_view origin = "https://app.varno.example/") {
    if (auto done = setup_app(app, inputs(std::move(arguments), origin)); !done) return done;
    return app.finish_setup();
  }

  void write_policy(const std::string& json) { std::ofstream(folder.path() / "policies.json") << json; }

  fs::path data() const { return folder.path() / "share" / "app.tamsel.desktop"; }

  varno::testing::TempFolder folder;
  std::shared_ptr<preferences::testing::FakeStartAtSignInRegistrar> registrar =
      std::make_shared<preferences::testing::FakeStartAtSignInRegistrar>();
  FakeApplication app;
};

TEST_F(SetupTest, CreatesTheDataFolderWritesTheIconAndShowsTheMainWindow) {
  ASSERT_TRUE(setup());
  const auto icon = context::app_icon_png();
  EXPECT_EQ(read(data() / "notification-icon.png"), std::string(icon.begin(), icon.end()));
  auto record = app.state().find<delivery::NotificationIcon>();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->path, data() / "notification-icon.png");

  auto main = app.fake_window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(app.builds().size(), 1u);
  EXPECT_EQ(app.builds()[0].content,
            shell::WindowContent(shell::ExternalUrl{"https://app.varno.example/sign-in"}));
  EXPECT_TRUE(main->visible());
  EXPECT_TRUE(main->frame());
  EXPECT_FALSE(main->user_closes()) << "closing hides";
  EXPECT_TRUE(app.tray("varno"));
  EXPECT_FALSE(app.exit_code());
  auto updates = app.state().find<updates::Updates>();
  ASSERT_TRUE(updates);
  EXPECT_EQ(updates->message.get(), "Not checked yet");
}

// What waits on the session bus must not hold up the main window's first drawing; a start without a window
// has nothing to wait for.
TEST_F(SetupTest, TheTrayComesAfterTheShownMainWindowIsDrawnAndAtOnceInAHiddenStart) {
  ASSERT_TRUE(setup_app(app, inputs({"varno-desktop"})));
  EXPECT_TRUE(app.fake_window("main")->visible());
  EXPECT_FALSE(app.tray("varno"));
  EXPECT_FALSE(app.state().find<TrayItems>());
  ASSERT_TRUE(app.finish_setup());
  EXPECT_TRUE(app.tray("varno"));
  EXPECT_TRUE(app.state().find<StartupItem>());
  EXPECT_TRUE(app.state().find<TrayItems>());

  FakeApplication hidden;
  prepare(hidden);
  std::ofstream(data() / "autostart-configured") << "1";
  ASSERT_TRUE(setup_app(hidden, inputs({"varno-desktop", "--tray"})));
  EXPECT_FALSE(hidden.fake_window("main")->visible());
  EXPECT_TRUE(hidden.tray("varno"));
  EXPECT_FALSE(hidden.setup_waits());
}

// A tray that cannot be built after the window was shown still ends the start with the tray's error.
TEST_F(SetupTest, ATrayFailureAfterTheWindowWasDrawnEndsTheStart) {
  app.fail_tray_builds("Could not connect to the session bus: no address");
  EXPECT_EQ(setup().error(), "Could not connect to the session bus: no address");
  EXPECT_TRUE(app.fake_window("main")->visible());
}

// Preferences, onboarding and the delivery history are the user's business alone; a folder that exists
// keeps the mode it has.
TEST_F(SetupTest, MakesTheDataFolderForTheUserAlone) {
  const mode_t umask_before = ::umask(022);
  ASSERT_TRUE(setup());
  EXPECT_EQ(fs::status(data()).permissions(), fs::perms::owner_all);

  FakeApplication again;
  prepare(again);
  fs::permissions(data(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ASSERT_TRUE(setup_app(again, inputs({"varno-desktop"})));
  EXPECT_EQ(fs::status(data()).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ::umask(umask_before);
}

TEST_F(SetupTest, RewritesAChangedIcon) {
  fs::create_directories(data());
  std::ofstream(data() / "notification-icon.png") << "changed by hand, and longer than nothing";
  ASSERT_TRUE(setup());
  EXPECT_EQ(fs::file_size(data() / "notification-icon.png"), context::app_icon_png().size());
}

TEST_F(SetupTest, StartsHiddenOnlyForATrayLaunchAfterAChoiceWasApplied) {
  ASSERT_TRUE(setup({"varno-desktop", "--tray"}));
  EXPECT_TRUE(app.fake_window("main")->visible()) << "no marker yet";

  FakeApplication again;
  prepare(again);
  std::ofstream(data() / "autostart-configured") << "1";
  ASSERT_TRUE(setup_app(again, inputs({"varno-desktop", "--tray"})));
  EXPECT_FALSE(again.fake_window("main")->visible());

  FakeApplication plain;
  prepare(plain);
  ASSERT_TRUE(setup_app(plain, inputs({"varno-desktop"})));
  EXPECT_TRUE(plain.fake_window("main")->visible());
}

TEST_F(SetupTest, RegistersSettingsFromTheFilesAndPolicies) {
  fs::create_directories(data());
  std::ofstream(data() / "preferences.json") << R"({"ann":{"zoom":1.25}})";
  write_policy(R"({"DisableUpdates":1})");
  ASSERT_TRUE(setup());
  auto& settings = app.state().get<preferences::Settings>();
  EXPECT_EQ(settings.path, data() / "preferences.json");
  EXPECT_EQ(settings.preferences.lock()->accounts.at("ann").zoom, 1.25);
  EXPECT_TRUE(settings.updates_managed);
  EXPECT_FALSE(settings.start_at_sign_in_policy);
  EXPECT_TRUE(registrar->calls.empty()) << "no policy: nothing is applied";
}

TEST_F(SetupTest, APreferencesFileThatDoesNotLoadEndsTheStartBeforeSettingsExist) {
  fs::create_directories(data());
  std::ofstream(data() / "preferences.json") << R"({"ann":{"zoom":"big"}})";
  auto result = setup();
  EXPECT_FALSE(result);
  EXPECT_NE(result.error().find("struct Preferences"), std::string::npos) << result.error();
  EXPECT_FALSE(app.state().find<preferences::Settings>());
  EXPECT_TRUE(app.builds().empty());
}

TEST_F(SetupTest, RegistersTheSetupStateFromOnboardingJsonBeforeThePolicy) {
  fs::create_directories(data());
  std::ofstream(data() / "onboarding.json") << R"({"completed":["zed","ann"]})";
  ASSERT_TRUE(setup());
  auto& onboarding = app.state().get<onboarding::Onboarding>();
  EXPECT_EQ(onboarding.folder, data());
  EXPECT_EQ(onboarding.completed.get(), (onboarding::CompletedSet{"ann", "zed"}));
  EXPECT_EQ(onboarding.session.get(), std::nullopt);
  EXPECT_FALSE(onboarding.setup_pending.get());

  FakeApplication broken;
  prepare(broken);
  write_policy(R"({"StartAtSignIn":1})");
  std::ofstream(data() / "onboarding.json", std::ios::trunc) << "[]";
  auto result = setup_app(broken, inputs({"varno-desktop"}));
  EXPECT_EQ(result.error(), "invalid length 0: expected struct History with 1 element at line 1 column 2");
  EXPECT_TRUE(broken.state().find<preferences::Settings>());
  EXPECT_FALSE(broken.state().find<onboarding::Onboarding>());
  EXPECT_TRUE(registrar->calls.empty()) << "the policy comes after";
  EXPECT_TRUE(broken.builds().empty());
  EXPECT_EQ(read(data() / "onboarding.json"), "[]");
}

TEST_F(SetupTest, AStartAtSignInPolicyIsAppliedAtEveryStart) {
  write_policy(R"({"StartAtSignIn":1})");
  ASSERT_TRUE(setup({"varno-desktop", "--tray"}));
  EXPECT_EQ(registrar->calls, std::vector<std::string>{"enable"});
  EXPECT_EQ(read(data() / "autostart-configured"), "1");
  EXPECT_FALSE(app.fake_window("main")->visible()) << "the marker was just written: hidden start";
  EXPECT_FALSE(app.exit_code());
}

TEST_F(SetupTest, APolicyThatIsOffEndsALaunchAtSignInBeforeAnyWindow) {
  write_policy(R"({"StartAtSignIn":0})");
  ASSERT_TRUE(setup({"varno-desktop", "--tray"}));
  EXPECT_EQ(registrar->calls, std::vector<std::string>{"disable"});
  EXPECT_EQ(app.exit_code(), 0);
  EXPECT_TRUE(app.builds().empty());
  EXPECT_FALSE(app.tray("varno"));

  FakeApplication plain;
  prepare(plain);
  ASSERT_TRUE(setup_app(plain, inputs({"varno-desktop"})));
  EXPECT_FALSE(plain.exit_code());
  EXPECT_TRUE(plain.fake_window("main")->visible());
}

TEST_F(SetupTest, AFailingPolicyApplicationEndsTheStart) {
  write_policy(R"({"StartAtSignIn":1})");
  registrar->fail = true;
  EXPECT_EQ(setup().error(), "Could not change the startup setting");
  EXPECT_TRUE(app.builds().empty());
}

TEST_F(SetupTest, FailsWithTheOriginMessagesBeforeTouchingAnything) {
  EXPECT_EQ(setup({"varno-desktop"}, "nonsense").error(), "Invalid VARNO_DESKTOP_URL");
  EXPECT_EQ(setup({"varno-desktop"}, "https://app.varno.example/app").error(),
            "VARNO_DESKTOP_URL must be an HTTPS origin (debug builds also allow HTTP localhost)");
  EXPECT_FALSE(fs::exists(data()));
  EXPECT_TRUE(app.builds().empty());
}

TEST_F(SetupTest, ReportsAFolderThatCannotBeMade) {
  fs::create_directories(data().parent_path());
  std::ofstream(data()) << "a file where the folder should be";
  auto result = setup();
  EXPECT_FALSE(result);
  EXPECT_FALSE(result.error().empty());
  EXPECT_TRUE(app.builds().empty());
}

TEST_F(SetupTest, ReportsTheShellsErrorWhenTheWindowCannotBeBuilt) {
  app.fail_builds("Cannot build the window");
  EXPECT_EQ(setup().error(), "Cannot build the window");
}

}  // namespace
}  // namespace varno::app
