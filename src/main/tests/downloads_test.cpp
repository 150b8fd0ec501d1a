#include "main/downloads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "delivery/toasts.h"
#include "main/windows.h"
#include "shell/fakes/fake_application.h"
#include "shell/fakes/fake_window.h"
#include "shell/runtime/runtime.h"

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

  // The notifications once `count` have been shown (the task that shows them runs on the worker pool).
  std::vector<ShownNotification> shown(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (app.fake_notifier().shown().size() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return app.fake_notifier().shown();
  }

  FakeApplication app;
};

TEST_F(MainDownloadsTest, AnEndedDownloadIsToldWithItsFileName) {
  auto main = app.fake_window("main");
  ASSERT_TRUE(main->page_download_ends({.complete = true, .file = "/home/ann/Downloads/report (1).pdf"}));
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
  auto main = app.fake_window("main");
  main->page_download_ends({.complete = false, .file = "/home/ann/Downloads/export.csv"});
  main->page_download_ends({.complete = true, .file = "/home/ann/Downloads/report (1).pdf"});
  const auto notifications = shown(2);
  ASSERT_EQ(notifications.size(), 2u);
  for (const auto& notification : notifications) EXPECT_TRUE(app.fake_notifier().user_clicks(notification.id));
  EXPECT_EQ(app.fake_opener().opened(), std::vector<std::string>{"file:///home/ann/Downloads/report%20(1).pdf"});
}

TEST_F(MainDownloadsTest, OnlyTheMainWindowDownloads) {
  auto settings = build_local_window(app, {.label = "settings", .title = "Settings", .page = "settings.html"});
  ASSERT_TRUE(settings);
  EXPECT_FALSE(app.fake_window("settings")->page_download_ends({.complete = true, .file = "/tmp/x"}));
}

}  // namespace
}  // namespace varno::app
