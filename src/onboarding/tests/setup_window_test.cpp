/*
 * Drives the window routines through sign-ins, account changes, sign-outs and failures, on fakes.
 * The tests read three records: the list of window builds, a window's own log, and the calls made
 * to the program's views. Together these tell a new window from a reused one, and show whether the
 * program was asked to reveal its primary window. The last test runs the tray task on a runtime.
 */
#include "onboarding/setup_window.h"

#include <gtest/gtest.h>

#include "onboarding/tests/onboarding_fixture.h"
#include "shell/runtime/runtime.h"
#include "shell/runtime/tests/run_to_end.h"

namespace varno::onboarding {
namespace {

using shell::fakes::FakeWindow;
using shell::fakes::WindowOp;

const delivery::User kAnn{.id = "ann", .name = "Ann Lee"};
const delivery::User kBob{.id = "bob", .name = "Bob"};

class SetupWindowTest : public testing::OnboardingFixture {
 protected:
  // Looked up afresh each time, since make replaces the application and its windows.
  std::shared_ptr<FakeWindow> setup() const { return app->fake_window("onboarding"); }
  std::size_t builds() const { return app->builds().size(); }
  bool revealed() const {
    const auto calls = views->calls();
    return std::find(calls.begin(), calls.end(), "show_primary_window") != calls.end();
  }
};

// Follows one window through its life: built hidden, shown, zoomed, closed by the user, and left
// closed when the same account reconnects.
TEST_F(SetupWindowTest, TheFirstSignInOfAnUnfinishedAccountOpensTheSetupWindowOnce) {
  ASSERT_TRUE(on_session_changed(*app, kAnn));
  EXPECT_EQ(current_account(), "ann");
  EXPECT_EQ(onboarding->session.get(), kAnn);
  EXPECT_TRUE(onboarding->setup_pending.get());
  ASSERT_EQ(builds(), 1u);

  const auto built = app->builds()[0];
  EXPECT_EQ(built.label, "onboarding");
  EXPECT_EQ(built.title, "Welcome to Varno");
  EXPECT_EQ(built.content, shell::WindowContent(shell::AppPage{"index.html"}));
  EXPECT_EQ(built.inner_size, (shell::Size{1040, 780}));
  EXPECT_EQ(built.min_inner_size, (shell::Size{740, 660}));
  EXPECT_EQ(built.placement, shell::Placement::centred);
  EXPECT_FALSE(built.visible) << "built hidden, shown once its handlers are in place";
  EXPECT_TRUE(built.dark_theme);
  EXPECT_EQ(built.background, (shell::Rgba{0x12, 0x12, 0x12, 0xFF}));
  EXPECT_TRUE(built.zoom_keys);

  auto window = setup();
  EXPECT_TRUE(window->visible());
  EXPECT_FALSE(window->focused()) << "a new window is not focused";
  EXPECT_TRUE(window->frame());
  EXPECT_FALSE(main->visible());
  EXPECT_TRUE(window->user_navigates("varno://varno.localhost/index.html"));
  EXPECT_FALSE(window->user_navigates("https://app.varno.example/"));
  window->page_requests_window("https://app.varno.example/");
  EXPECT_TRUE(app->fake_opener().opened().empty());
  EXPECT_EQ(views->calls(), (std::vector<std::string>{"apply_zoom_to_windows", "reload_settings_page",
                                                      "refresh_tray", "apply_zoom_to_windows"}))
      << "the account switch, then the new window's text size";

  // Its text size is the account's: a zoom is saved, Ctrl+0 resets it.
  window->user_zooms(1.25);
  EXPECT_EQ(preferences::current_account_preferences(*settings).zoom, 1.25);
  EXPECT_TRUE(window->user_presses({.key = "0", .control = true}));
  EXPECT_EQ(preferences::current_account_preferences(*settings).zoom, 1.0);

  // Closing only hides it; reconnects of the same account do not bring it back.
  EXPECT_FALSE(window->user_closes());
  // The hidden window must survive: on_session_changed takes a missing one as a reason to build
  // another for an unfinished account.
  EXPECT_FALSE(window->destroyed());
  // The whole log is compared, so any logged operation on the window would show.
  const auto log = window->log();
  ASSERT_TRUE(on_session_changed(*app, kAnn));
  EXPECT_EQ(window->log(), log);
  EXPECT_FALSE(window->visible());
  EXPECT_EQ(builds(), 1u);
  EXPECT_TRUE(onboarding->setup_pending.get());
}

// A different id counts as a change, so a closed window comes back. It is reloaded before it is
// shown, so that bob does not see the page as ann left it.
TEST_F(SetupWindowTest, AnotherUnfinishedAccountReusesTheWindow) {
  ASSERT_TRUE(on_session_changed(*app, kAnn));
  (void)main->show();
  auto window = setup();
  window->user_closes();
  const auto before = window->log().size();
  ASSERT_TRUE(on_session_changed(*app, kBob));
  const auto log = window->log();
  EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(before), log.end()),
            (std::vector<std::string>{"reload", "show", "focus"}));
  EXPECT_FALSE(main->visible());
  EXPECT_EQ(builds(), 1u);
  EXPECT_EQ(current_account(), "bob");
  EXPECT_EQ(onboarding->session.get(), kBob);
}

TEST_F(SetupWindowTest, AFinishedAccountSwitchesWithoutTouchingTheWindow) {
  make({"ann"}, std::nullopt);
  ASSERT_TRUE(on_session_changed(*app, kAnn));
  EXPECT_EQ(current_account(), "ann");
  EXPECT_EQ(onboarding->session.get(), kAnn);
  EXPECT_EQ(builds(), 0u);
  EXPECT_TRUE(main->visible());

  // An existing window for a pending setup stays as it is.
  ASSERT_TRUE(on_session_changed(*app, kBob));
  // Bob's sign-in opened the window and left the setup pending. Returning to ann, who has
  // finished, changes the session but neither hides the window nor clears the flag.
  const auto log = setup()->log();
  ASSERT_TRUE(on_session_changed(*app, kAnn));
  EXPECT_EQ(setup()->log(), log);
  EXPECT_TRUE(setup()->visible());
  EXPECT_TRUE(onboarding->setup_pending.get());
}

TEST_F(SetupWindowTest, AUserWhoMustChangeThePasswordCountsAsSignedOut) {
  ASSERT_TRUE(on_session_changed(*app, kAnn));
  // The check turns into a sign-out before bob is stored, and ann is dropped too; bob's own
  // unfinished setup opens nothing.
  ASSERT_TRUE(on_session_changed(*app, {.id = "bob", .name = "Bob", .mustChangePassword = true}));
  EXPECT_EQ(current_account(), std::nullopt);
  EXPECT_EQ(onboarding->session.get(), std::nullopt);
  EXPECT_FALSE(onboarding->setup_pending.get());
  EXPECT_FALSE(setup()->visible());
  EXPECT_EQ(builds(), 1u);
}

// The state is cleared in all three cases. The main window is revealed only where a pending setup
// was on screen; when the user had closed it, or there is none, nothing has to take its place.
TEST_F(SetupWindowTest, SignOutHidesAVisiblePendingSetupAndRevealsTheMainWindow) {
  struct Case {
    const char* name;
    bool window;
    bool visible;
    bool revealed;
  };
  for (const auto& c : {Case{"visible", true, true, true}, Case{"closed", true, false, false},
                        Case{"no window", false, false, false}}) {
    make({}, std::nullopt);
    ASSERT_TRUE(on_session_changed(*app, kAnn));
    if (!c.window) {
      ASSERT_TRUE(setup()->destroy());
    }
    if (c.window && !c.visible) setup()->user_closes();
    // The views outlive make, so a reveal from the case before would still be listed.
    views->clear();

    reset_onboarding_session(*app);
    EXPECT_EQ(current_account(), std::nullopt) << c.name;
    EXPECT_EQ(onboarding->session.get(), std::nullopt) << c.name;
    EXPECT_FALSE(onboarding->setup_pending.get()) << c.name;
    if (c.window) {
      EXPECT_FALSE(setup()->visible()) << c.name;
    }
    EXPECT_EQ(revealed(), c.revealed) << c.name;
  }

  // A failing visibility query counts as not visible.
  make({}, std::nullopt);
  ASSERT_TRUE(on_session_changed(*app, kAnn));
  // The setup is pending and on screen here, so the failed query alone prevents the reveal.
  setup()->fail(WindowOp::is_visible, "refused");
  views->clear();
  reset_onboarding_session(*app);
  EXPECT_FALSE(revealed());
}

// Without a user nothing is marked. With one, the flag is set before any window work and stays
// through each failure, and the main window is hidden only after success.
TEST_F(SetupWindowTest, OpeningFailuresKeepTheSetupPending) {
  EXPECT_EQ(open_setup_window(*app).error(), "Sign in to Varno to open the introduction");
  EXPECT_FALSE(onboarding->setup_pending.get());
  EXPECT_EQ(builds(), 0u);

  onboarding->session.set(kAnn);
  app->fail_builds("the label is taken");
  EXPECT_EQ(open_setup_window(*app).error(), "Cannot open desktop setup: the label is taken");
  EXPECT_TRUE(onboarding->setup_pending.get());
  EXPECT_TRUE(main->visible());

  app->allow_builds();
  // Success hides the main window and shows the setup; the next two calls turn that round, so the
  // failing reload below can be seen to change neither.
  ASSERT_TRUE(open_setup_window(*app));
  (void)main->show();
  (void)setup()->hide();
  setup()->fail(WindowOp::reload, "refused");
  EXPECT_EQ(open_setup_window(*app).error(), "Cannot reload desktop setup");
  // Reload comes before show, so a window that cannot reload is not brought up with its old page.
  EXPECT_FALSE(setup()->visible());
  EXPECT_TRUE(main->visible());

  setup()->heal(WindowOp::reload);
  setup()->fail(WindowOp::show, "refused");
  EXPECT_EQ(open_setup_window(*app).error(), "Cannot open desktop setup");
  EXPECT_TRUE(main->visible());
  EXPECT_TRUE(onboarding->setup_pending.get());
}

// The task hands back no result, so a failure goes to the status text and the program is revealed.
// When the setup window opens, no reveal follows.
TEST_F(SetupWindowTest, GettingStartedWhileSignedOutTellsTheStatusAndRevealsTheProgram) {
  shell::Runtime runtime(1, 1);
  // Given a value so that its loss can be seen when the status text is set.
  settings->unread_count.set(3);
  shell::testing::run_to_end(runtime, open_onboarding_window_task(*app));
  EXPECT_EQ(settings->status_text.get(), "Sign in to Varno to open the introduction");
  EXPECT_EQ(settings->unread_count.get(), std::nullopt);
  EXPECT_TRUE(revealed());
  EXPECT_EQ(builds(), 0u);

  onboarding->session.set(kAnn);
  views->clear();
  shell::testing::run_to_end(runtime, open_onboarding_window_task(*app));
  EXPECT_TRUE(setup()->visible());
  EXPECT_FALSE(revealed());
}

}  // namespace
}  // namespace varno::onboarding
