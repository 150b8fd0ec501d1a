/*
 * Ends downloads on a fake window and checks what the user is told and what a click on the
 * notification does. The window is built from main_window_attributes, so the main window's own
 * wiring is what runs. Notifications are shown from the runtime's pool while the test thread polls
 * the fakes, so results are read after a wait.
 */
#include "main/downloads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "common/testing/temp_folder.h"
#include "delivery/toasts.h"
#include "main/windows.h"
#include "shell/fakes/fake_application.h"
#include "shell/fakes/fake_window.h"
#include "shell/runtime/runtime.h"
#include "url/url.h"

namespace varno::app {
namespace {

using shell::fakes::FakeApplication;
using shell::fakes::ShownNotification;

const url::Origin kService{"https", "app.varno.example", 443};

class MainDownloadsTest : public ::testing::Test {
 protected:
  MainDownloadsTest() {
    app.state().manage(std::make_shared<delivery::NotificationIcon>(
        delivery::NotificationIcon{"/data/notification-icon.png"}));
    app.state().manage(std::make_shared<shell::Runtime>(1, 1));
    EXPECT_TRUE(app.build_window(main_window_attributes(app, kService, "https://app.varno.example/sign-in")));
  }

  // The worker pool's work is seen when `done` holds; false when it did not within 30 s.
  template <class Done>
  static bool wait_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Asked once more after the loop, so work that finished during the last 5 ms sleep still
    // counts.
    return done();
  }

  // The notifications once `count` have been shown (the task that shows them runs on the worker pool).
  std::vector<ShownNotification> shown(std::size_t count) {
    // The wait's answer is dropped: after a timeout the shorter list goes back and the caller's
    // size check fails, as it does for a list longer than expected.
    wait_until([&] { return app.fake_notifier().shown().size() >= count; });
    return app.fake_notifier().shown();
  }

  varno::testing::TempFolder temp;
  const std::filesystem::path& folder = temp.path();
  FakeApplication app;
};

TEST_F(MainDownloadsTest, AnEndedDownloadIsToldWithItsFileName) {
  auto main = app.fake_window("main");
  ASSERT_TRUE(main->page_download_ends({.complete = true, .file = "/home/ann/Downloads/report (1).pdf"}));
  // Waiting for the first notification before the second download ends fixes the order that the
  // indexed checks below rely on.
  ASSERT_EQ(shown(1).size(), 1u);
  ASSERT_TRUE(main->page_download_ends({.complete = false, .file = "/home/ann/Downloads/export.csv"}));
  const auto notifications = shown(2);
  ASSERT_EQ(notifications.size(), 2u);
  EXPECT_EQ(notifications[0].title, "Download complete");
  EXPECT_EQ(notifications[0].body, "report (1).pdf");
  EXPECT_EQ(notifications[0].icon, "/data/notification-icon.png");
  EXPECT_EQ(notifications[1].title, "Download failed");
  EXPECT_EQ(notifications[1].body, "export.csv");
}

TEST_F(MainDownloadsTest, AClickOpensTheSavedFileAndNothingForAFailedOne) {
  const std::filesystem::path report = folder / "report (1).pdf";
  std::ofstream(report) << "%PDF-1.7";
  auto main = app.fake_window("main");
  // Both downloads end before anything is awaited, so the checks below must not depend on which
  // notification comes first.
  main->page_download_ends({.complete = false, .file = folder / "export.csv"});
  main->page_download_ends({.complete = true, .file = report});
  const auto notifications = shown(2);
  ASSERT_EQ(notifications.size(), 2u);
  for (const auto& notification : notifications) EXPECT_TRUE(app.fake_notifier().user_clicks(notification.id));
  ASSERT_TRUE(wait_until([&] { return !app.fake_opener().opened().empty(); }));
  EXPECT_EQ(app.fake_opener().opened(), std::vector<std::string>{url::file_url(report.string())});
}

TEST_F(MainDownloadsTest, AFileNothingOpensIsShownInItsFolderAndAFailureIsTold) {
  struct Case {
    const char* what;
    bool present;
    bool opens;
    bool shows;
    std::vector<std::filesystem::path> shown_in_folder;  // relative to the folder
    std::optional<std::string> told;                     // the body of "Could not open sheet.xlsx"
  };
  // A click tries to open the file, then to show it in its folder, and tells the error if that
  // fails too. In the last row opening and showing could both succeed, so it is the missing file
  // alone that keeps the folder list empty.
  for (const auto& c : std::initializer_list<Case>{
           {"nothing opens its type", true, false, true, {"sheet.xlsx"}, std::nullopt},
           {"nor shows its folder", true, false, false, {"sheet.xlsx"}, "No file manager"},
           {"removed", false, true, true, {}, "It was moved or deleted."},
       }) {
    FakeApplication app;
    app.state().manage(std::make_shared<delivery::NotificationIcon>(
        delivery::NotificationIcon{"/data/notification-icon.png"}));
    app.state().manage(std::make_shared<shell::Runtime>(1, 1));
    ASSERT_TRUE(app.build_window(main_window_attributes(app, kService, "https://app.varno.example/sign-in")));
    const std::filesystem::path sheet = folder / "sheet.xlsx";
    // The rows share one folder, though each has its own app, so the file an earlier row wrote
    // must go before the last row can stand for a deleted one.
    std::filesystem::remove(sheet);
    if (c.present) std::ofstream(sheet) << "PK";
    if (!c.opens) app.fake_opener().fail_with("Cannot open: no application is registered for the type");
    if (!c.shows) app.fake_opener().fail_showing_with("No file manager");

    app.fake_window("main")->page_download_ends({.complete = true, .file = sheet});
    ASSERT_TRUE(wait_until([&] { return !app.fake_notifier().shown().empty(); })) << c.what;
    EXPECT_TRUE(app.fake_notifier().user_clicks(app.fake_notifier().shown()[0].id));
    // The click's work has ended once it has said so, or shown the file in its folder.
    ASSERT_TRUE(wait_until([&] {
      // A row with told ends at two notifications, the download's own and the failure. The second
      // row also fills the folder list, since the failed attempt is recorded, so waiting on that
      // list could end too early.
      return c.told ? app.fake_notifier().shown().size() == 2 : !app.fake_opener().shown_in_folder().empty();
    })) << c.what;

    std::vector<std::filesystem::path> expected_shown;
    for (const auto& name : c.shown_in_folder) expected_shown.push_back(folder / name);
    EXPECT_EQ(app.fake_opener().shown_in_folder(), expected_shown) << c.what;
    const auto notifications = app.fake_notifier().shown();
    ASSERT_EQ(notifications.size(), c.told ? 2u : 1u) << c.what;
    if (c.told) {
      EXPECT_EQ(notifications[1].title, "Could not open sheet.xlsx") << c.what;
      // In the second row this is the error of the folder step, not the earlier one about no
      // registered application.
      EXPECT_EQ(notifications[1].body, *c.told) << c.what;
      EXPECT_EQ(notifications[1].icon, "/data/notification-icon.png") << c.what;
    }
  }
}

// The call that the main window answers with true in the first test answers false for a window
// from build_local_window.
TEST_F(MainDownloadsTest, OnlyTheMainWindowDownloads) {
  auto settings = build_local_window(app, {.label = "settings", .title = "Settings", .page = "settings.html"});
  ASSERT_TRUE(settings);
  EXPECT_FALSE(app.fake_window("settings")->page_download_ends({.complete = true, .file = "/tmp/x"}));
}

}  // namespace
}  // namespace varno::app
