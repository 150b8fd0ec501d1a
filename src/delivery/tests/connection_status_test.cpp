/*
 * Checks that a new status text clears the unread count unless it is exactly the connected text,
 * and that the tray is refreshed either way. Each case builds its own application, so neither a
 * count nor a tray call carries over.
 */
#include "delivery/connection_status.h"

#include <gtest/gtest.h>

#include "preferences/settings.h"
#include "common/testing/fake_program_views.h"
#include "shell/fakes/fake_application.h"

namespace varno::delivery {
namespace {

TEST(SetConnectionStatus, KeepsTheUnreadCountOnlyWhileConnected) {
  struct Case {
    const char* text;
    bool keeps_count;
  };
  // The second and third texts differ from the connected one by a trailing space and by case; both
  // lose the count.
  for (const auto& c : std::initializer_list<Case>{{"Notifications connected", true},
                                                  {"Notifications connected ", false},
                                                  {"notifications connected", false},
                                                  {"Reconnecting", false}}) {
    shell::fakes::FakeApplication app;
    auto settings = std::make_shared<preferences::Settings>("/nowhere/preferences.json", preferences::AccountsMap{},
                                                            preferences::MachinePolicies{});
    auto views = std::make_shared<varno::testing::FakeProgramViews>();
    app.state().manage(settings);
    app.state().manage<ProgramViews>(views);
    // Set directly on the settings, so the one refresh expected below comes from the status call.
    settings->unread_count.set(4);

    set_connection_status(app, c.text);
    EXPECT_EQ(settings->status_text.get(), c.text);
    EXPECT_EQ(settings->unread_count.get(), c.keeps_count ? std::optional<std::uint64_t>(4) : std::nullopt) << c.text;
    EXPECT_EQ(views->calls(), std::vector<std::string>{"refresh_tray"}) << c.text;
  }
}

TEST(SetConnectionStatus, DoesNothingBeforeSetUp) {
  shell::fakes::FakeApplication app;
  // No settings are registered yet; the call has to return quietly and must not register any.
  set_connection_status(app, "Reconnecting");
  EXPECT_FALSE(app.state().find<preferences::Settings>());
}

}  // namespace
}  // namespace varno::delivery
