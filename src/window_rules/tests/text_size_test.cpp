/*
 * Drives the zoom handlers through a fake window and checks what reaches the account preferences,
 * the settings file, the status text and the window's own zoom. The fixture registers the settings
 * and fake program views as application state, then attaches the handlers to a window labelled
 * "main". The settings file starts out absent in a temporary folder, so its existence shows
 * whether a change was saved.
 */
#include "window_rules/text_size.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/testing/temp_folder.h"
#include "preferences/settings.h"
#include "common/testing/fake_program_views.h"
#include "shell/fakes/fake_application.h"

namespace varno::app {
namespace {

namespace fs = std::filesystem;
using shell::fakes::FakeApplication;
using shell::fakes::FakeWindow;

class TextSizeTest : public ::testing::Test {
 protected:
  TextSizeTest() {
    app.state().manage(settings);
    // Registered under the interface type rather than the fake's, because state is looked up by
    // type.
    app.state().manage<ProgramViews>(views);
    window = app.add_window({.label = "main"});
    EXPECT_TRUE(attach_zoom_handlers(app, window));
  }

  std::string file() const {
    std::ifstream in(settings->path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  varno::testing::TempFolder folder;
  std::shared_ptr<preferences::Settings> settings = std::make_shared<preferences::Settings>(
      folder.path() / "preferences.json", preferences::AccountsMap{}, preferences::MachinePolicies{});
  std::shared_ptr<varno::testing::FakeProgramViews> views =
      std::make_shared<varno::testing::FakeProgramViews>();
  FakeApplication app;
  std::shared_ptr<FakeWindow> window;
};

TEST_F(TextSizeTest, SavesAChangeForTheSignedInAccountBeyondTheTolerance) {
  settings->preferences.lock()->current_account = "ann";
  // 1.0005 is 0.0005 away from the stored 1.0, so the handler returns before it saves; 1.1 is 0.1
  // away and is written.
  window->user_zooms(1.0005);
  EXPECT_FALSE(fs::exists(settings->path)) << "within 0.001 of the stored 1.0";
  window->user_zooms(1.1);
  EXPECT_EQ(settings->preferences.lock()->accounts.at("ann").zoom, 1.1);
  EXPECT_NE(file().find(R"("ann":{"zoom":1.1,)"), std::string::npos) << file();
}

TEST_F(TextSizeTest, SavesNothingWhileSignedOut) {
  window->user_zooms(1.5);
  EXPECT_FALSE(fs::exists(settings->path));
  // Being signed out skips the saving alone; the window keeps the zoom the user chose.
  EXPECT_EQ(*window->zoom(), 1.5);
}

TEST_F(TextSizeTest, AFailedSaveKeepsTheZoomAndSetsTheStatus) {
  settings->preferences.lock()->current_account = "ann";
  fs::create_directory(settings->path);  // a folder where the file should go: the rename fails
  window->user_zooms(1.25);
  EXPECT_EQ(settings->status_text.get(), "Could not save text size");
  EXPECT_EQ(*window->zoom(), 1.25);
  // A failed save leaves no entry for "ann" in memory either.
  EXPECT_TRUE(settings->preferences.lock()->accounts.empty());
  EXPECT_EQ(views->calls(), std::vector<std::string>{"refresh_tray"});
}

TEST_F(TextSizeTest, ControlZeroResetsBeforeThePageSeesIt) {
  struct Case {
    shell::KeyPress key;
    bool handled;
  };
  for (const auto& c : std::initializer_list<Case>{{{.key = "0", .control = true}, true},
                                                  {{.key = "KP_0", .control = true}, true},
                                                  {{.key = "0", .control = true, .shift = true}, true},
                                                  {{.key = "0", .control = true, .alt = true}, true},
                                                  {{.key = "0"}, false},
                                                  {{.key = "1", .control = true}, false}}) {
    // Starting each round at 1.5 tells a reset (1.0) from a key that was let through (still 1.5).
    window->user_zooms(1.5);
    EXPECT_EQ(window->user_presses(c.key), c.handled) << c.key.key;
    EXPECT_EQ(*window->zoom(), c.handled ? 1.0 : 1.5) << c.key.key;
  }
}

}  // namespace
}  // namespace varno::app
