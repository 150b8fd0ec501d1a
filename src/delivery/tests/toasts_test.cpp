/*
 * Exercises showing a desktop notification and clicking it against a fake application, with a
 * shell::Runtime carrying the click task. The fixture fills the application state that the toast
 * code looks up, makes "ann" the current account and gives the main window session cookie "s1".
 * Click tests go through the fake notifier, wait until the program is revealed, then read the
 * window's log to see whether it navigated.
 */
#include "delivery/toasts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/testing/fake_program_views.h"
#include "preferences/settings.h"
#include "shell/fakes/fake_application.h"
#include "shell/fakes/fake_notifier.h"
#include "shell/runtime/runtime.h"

namespace varno::delivery {
namespace {

using shell::fakes::FakeApplication;

const std::string kLink = "https://app.varno.example/portal/notifications/7";

class ToastTest : public ::testing::Test {
 protected:
  ToastTest() {
    app.state().manage(settings);
    app.state().manage<ProgramViews>(views);
    app.state().manage(std::make_shared<NotificationIcon>(NotificationIcon{"/data/notification-icon.png"}));
    app.state().manage(std::make_shared<shell::Runtime>(1, 1));
    main = app.add_window({.label = "main"});
    // Read back as a cookie header this is "better-auth.session_token=s1", the form the targets
    // below carry.
    EXPECT_TRUE(main->cookies().set_cookie(
        {.name = "better-auth.session_token", .value = "s1", .domain = "app.varno.example"}));
    settings->current_audience.set("ann");
  }

  // Shows a notification, clicks it and waits until the click task has revealed the program.
  void show_and_click(std::optional<ToastTarget> target) {
    ASSERT_TRUE(show_desktop_notification(app, "Title", "Body", std::move(target)));
    const auto id = app.fake_notifier().shown().back().id;
    ASSERT_TRUE(app.fake_notifier().user_clicks(id));
    // The click task runs on the runtime, so its effect is polled for. Revealing is the task's
    // last step: once that call is seen, a navigation would already be in the window's log.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (views->calls().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(views->calls(), std::vector<std::string>{"show_primary_window"});
  }

  std::vector<std::string> navigations() const {
    std::vector<std::string> out;
    // The prefix "navigate " has nine characters, so substr(9) leaves the address alone.
    for (const auto& entry : main->log())
      if (entry.starts_with("navigate ")) out.push_back(entry.substr(9));
    return out;
  }

  std::shared_ptr<preferences::Settings> settings = std::make_shared<preferences::Settings>(
      "/data/preferences.json", preferences::AccountsMap{}, preferences::MachinePolicies{});
  std::shared_ptr<varno::testing::FakeProgramViews> views = std::make_shared<varno::testing::FakeProgramViews>();
  FakeApplication app;
  std::shared_ptr<shell::fakes::FakeWindow> main;
};

TEST_F(ToastTest, ShowsTitleBodyAndIconOrFailsWithTheOneText) {
  ASSERT_TRUE(show_desktop_notification(app, "A <b>&", "B", std::nullopt));
  EXPECT_EQ(app.fake_notifier().shown()[0].title, "A <b>&");
  EXPECT_EQ(app.fake_notifier().shown()[0].icon, "/data/notification-icon.png");
  app.fake_notifier().fail_shows();
  EXPECT_EQ(show_desktop_notification(app, "A", "B", std::nullopt).error(), "The desktop could not display a notification");
  // The one handler still held belongs to the first notification.
  EXPECT_EQ(app.fake_notifier().held_handlers(), 1u) << "the failed show released its handler";
}

TEST_F(ToastTest, AClickWithoutATargetOnlyReveals) {
  show_and_click(std::nullopt);
  EXPECT_TRUE(navigations().empty());
}

TEST_F(ToastTest, AClickOpensTheLinkWhileAccountAndSessionAreTheSame) {
  show_and_click(ToastTarget{kLink, "ann", "better-auth.session_token=s1"});
  EXPECT_EQ(navigations(), std::vector<std::string>{kLink});
}

TEST_F(ToastTest, AClickAfterAnotherAccountOrSessionOnlyReveals) {
  // The cookie matches here, so the account alone keeps the link closed.
  show_and_click(ToastTarget{kLink, "bob", "better-auth.session_token=s1"});
  // A call left from the first click would end the second wait at once.
  views->clear();
  show_and_click(ToastTarget{kLink, "ann", "better-auth.session_token=old"});
  EXPECT_TRUE(navigations().empty());
}

}  // namespace
}  // namespace varno::delivery
