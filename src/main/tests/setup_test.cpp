#include "main/setup.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/testing/temp_folder.h"
#include "context/embedded_images.h"
#include "shell/fakes/fake_application.h"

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
  SetupTest() { app.set_data_dir(folder.path() / "share" / "app.tamsel.desktop"); }

  shell::Result<void> setup(std::vector<std::string> arguments = {"varno-desktop"},
                            std::string_view origin = "https://app.varno.example/") {
    return setup_app(app, {.origin_text = origin, .allow_local_http = false, .arguments = std::move(arguments)});
  }

  fs::path data() const { return folder.path() / "share" / "app.tamsel.desktop"; }

  varno::testing::TempFolder folder;
  FakeApplication app;
};

TEST_F(SetupTest, CreatesTheDataFolderWritesTheIconAndShowsTheMainWindow) {
  ASSERT_TRUE(setup());
  const auto icon = context::app_icon_png();
  EXPECT_EQ(read(data() / "notification-icon.png"), std::string(icon.begin(), icon.end()));
  auto record = app.state().find<NotificationIcon>();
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
  EXPECT_FALSE(app.exit_code());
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
  again.set_data_dir(data());
  std::ofstream(data() / "autostart-configured") << "1";
  ASSERT_TRUE(setup_app(again, {.origin_text = "https://app.varno.example/", .arguments = {"varno-desktop", "--tray"}}));
  EXPECT_FALSE(again.fake_window("main")->visible());

  FakeApplication plain;
  plain.set_data_dir(data());
  ASSERT_TRUE(setup_app(plain, {.origin_text = "https://app.varno.example/", .arguments = {"varno-desktop"}}));
  EXPECT_TRUE(plain.fake_window("main")->visible());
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
