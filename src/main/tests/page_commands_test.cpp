/*
 * Sends page commands through invoke_handler as a given window at a given address and checks who
 * may run what. A request passes three stages, and the tests follow them: its name is matched, its
 * arguments are read, then a guard looks at the window or its address before the command's body
 * runs. The fixture's send turns each exchange into an Outcome, which keeps a request that was not
 * taken apart from one that was answered with an error. The later tests cover replies from longer
 * tasks and the opening of real window views.
 */
#include "main/page_commands.h"

#include <gtest/gtest.h>

#include <future>
#include <variant>

#include "main/views.h"
#include "onboarding/onboarding.h"
#include "settings/settings_commands.h"
#include "settings/tests/settings_fixture.h"
#include "shell/app_origin.h"
#include "shell/fakes/reply_recorder.h"
#include "shell/runtime/tests/run_to_end.h"

namespace varno::app {
namespace {

using nlohmann::json;
using shell::fakes::FakeWindow;
using shell::fakes::ReplyRecorder;

const std::string kServicePage = "http://127.0.0.1:28417/portal";
const std::string kSettingsPage = shell::app_page_url("settings.html");
const std::string kSetupPage = shell::app_page_url("index.html");
constexpr const char* kUnreadable = "(unreadable)";

// An alternative of its own, because a name the handler does not know gets no reply at all, which
// must not be mistaken for an error reply.
struct NotHandled {};
using Outcome = std::variant<NotHandled, Result<std::string>>;  // the reply: its dumped value or its error

// The program's shared state on the fakes, with the setup state and the three windows.
class PageCommandsTest : public settings::testing::SettingsPageTest {
 protected:
  // make_views is passed on to the base fixture; left empty, the base's own choice stands. A
  // derived fixture uses it to put other views in place before the tests run.
  explicit PageCommandsTest(std::function<std::shared_ptr<ProgramViews>(shell::Application&)> make_views = {})
      : SettingsPageTest({}, {}, std::move(make_views)) {
    app.state().manage(onboarding);
    main = app.add_window({.label = "main"});
    main->set_url(kServicePage);
    setup = app.add_window({.label = "onboarding"});
    setup->set_url(kSetupPage);
    settings_window = app.add_window({.label = "settings"});
    settings_window->set_url(kSettingsPage);
  }

  // Sends one command from the window `label` showing `url` (kUnreadable: its address cannot be read) and
  // waits for the reply when the handler took the request.
  Outcome send(const std::string& command, const std::string& label, const std::string& url, json args) {
    auto window = app.fake_window(label);
    if (url == kUnreadable) {
      window->fail(shell::fakes::WindowOp::url, "The window is gone");
    } else {
      // The windows live as long as the test, so a failure set by an earlier kUnreadable call has
      // to be lifted before this address can be read.
      window->heal(shell::fakes::WindowOp::url);
      window->set_url(url);
    }
    ReplyRecorder page;
    auto request = shell::fakes::make_request(app, command, std::move(args), window, page);
    // The handler returns false for a name it does not know, and the reply must then still be
    // pending so that the request can be answered elsewhere. Waiting on page here would be waiting
    // for an answer nobody sends.
    if (!invoke_handler(request)) {
      EXPECT_TRUE(request.reply.pending()) << command << ": a request not handled is left as it came";
      return NotHandled{};
    }
    const auto answer = page.wait();
    if (!answer) return Result<std::string>(Error{answer.error()});
    return Result<std::string>(answer->dump());
  }

  // The member does not hide the namespace of the same name, since a name before :: is looked up
  // among namespaces and types only. The initializer runs before the constructor's body, which
  // already shares the object through app. No account has finished the setup.
  std::shared_ptr<onboarding::Onboarding> onboarding =
      std::make_shared<onboarding::Onboarding>(folder.path(), onboarding::CompletedSet{});
  std::shared_ptr<FakeWindow> main;
  std::shared_ptr<FakeWindow> setup;
  std::shared_ptr<FakeWindow> settings_window;
};

// Builds the expected text with the shell's own function, so the cases name only the command, the
// argument and the kind wanted.
std::string argument(const std::string& command, const std::string& name, const std::string& kind) {
  return shell::argument_error(command, name, kind).text;
}

const json kPreferences = {{"zoom", 1.0}, {"mutedUntil", 0}, {"quietEnabled", true}, {"quietStart", 1320},
                           {"quietEnd", 360}, {"groupUpdates", false}, {"autoUpdates", true}};

TEST_F(PageCommandsTest, GuardsAndArgumentsRefuseBeforeAnythingRuns) {
  struct Case {
    std::string command;
    std::string label;
    std::string url;
    json args;
    std::optional<std::string> error;  // nothing: not handled
  };
  // A request that would be admitted from the settings page: the user is the one signed in below
  // and the record is complete. The variants that follow each spoil one part of it, so a refusal
  // can be traced to that part.
  const json save = {{"user", "u1"}, {"preferences", kPreferences}, {"startup", true}};
  json startup_text = save;
  startup_text["startup"] = "true";
  json no_user = save;
  no_user.erase("user");
  json fraction = save;
  fraction["preferences"]["quietStart"] = 1320.5;
  json eight_values = save;
  // The record has seven fields and its array form goes by position, so an eighth value makes it
  // unreadable rather than being skipped.
  eight_values["preferences"] = json::array({1.0, 0, false, 1080, 480, true, true, true});
  json mistyped = save;
  // The second position is mutedUntil, a number, and the text "0" is not converted to one.
  mistyped["preferences"] = json::array({1.0, "0"});

  const std::string only_settings(kOnlyInSettings);
  const std::string only_setup(kOnlyInSetup);
  // Where a row breaks more than one rule, the expected text shows which check came first:
  // startup_text sent from the setup window gets the argument error, not only_settings. The row
  // with settings.html on the service's host shows that the right file name on another origin is
  // not enough.
  const Case cases[] = {
      // Names are matched exactly.
      {"Desktop_settings", "settings", kSettingsPage, json::object(), std::nullopt},
      {"desktop_settings ", "settings", kSettingsPage, json::object(), std::nullopt},
      {"desktop_action\n", "settings", kSettingsPage, {{"action", "open"}}, std::nullopt},
      {"Onboarding_state", "onboarding", kSetupPage, json::object(), std::nullopt},
      // The settings guard: the label first, the address only then.
      {"desktop_settings", "onboarding", kSetupPage, json::object(), only_settings},
      {"desktop_settings", "main", kServicePage, json::object(), only_settings},
      {"desktop_settings", "main", kUnreadable, json::object(), only_settings},
      {"desktop_settings", "settings", kServicePage, json::object(), only_settings},
      {"desktop_settings", "settings", kUnreadable, json::object(), std::string(kCannotVerifySettings)},
      {"desktop_action", "main", kServicePage, {{"action", "open"}}, only_settings},
      {"desktop_action", "settings", kUnreadable, {{"action", "open"}}, std::string(kCannotVerifySettings)},
      {"save_desktop_settings", "onboarding", kSetupPage, save, only_settings},
      {"save_desktop_settings", "settings", "https://app.varno.example/settings.html", save, only_settings},
      // The setup guard: the address first, whatever the window.
      {"onboarding_state", "settings", kSettingsPage, json::object(), only_setup},
      {"onboarding_state", "main", kServicePage, json::object(), only_setup},
      {"onboarding_state", "main", kUnreadable, json::object(), std::string(kCannotVerifySetup)},
      {"test_desktop_notification", "settings", kUnreadable, json::object(), std::string(kCannotVerifySetup)},
      {"open_notification_settings", "onboarding", kServicePage, json::object(), only_setup},
      {"finish_onboarding", "main", kServicePage, {{"startAtSignIn", true}}, only_setup},
      // Arguments are read before either guard.
      {"finish_onboarding", "settings", kSettingsPage, {{"startAtSignIn", "true"}},
       argument("finish_onboarding", "startAtSignIn", "a boolean")},
      {"finish_onboarding", "main", kUnreadable, json::object(), argument("finish_onboarding", "startAtSignIn", "a boolean")},
      {"finish_onboarding", "onboarding", kSetupPage, json::array({true}),
       argument("finish_onboarding", "startAtSignIn", "a boolean")},
      {"save_desktop_settings", "onboarding", kSetupPage, startup_text,
       argument("save_desktop_settings", "startup", "a boolean")},
      {"save_desktop_settings", "main", kServicePage, no_user, argument("save_desktop_settings", "user", "a string")},
      {"save_desktop_settings", "settings", kSettingsPage, fraction,
       argument("save_desktop_settings", "preferences", "a Preferences record")},
      {"save_desktop_settings", "settings", kSettingsPage, eight_values,
       argument("save_desktop_settings", "preferences", "a Preferences record")},
      {"save_desktop_settings", "settings", kSettingsPage, mistyped,
       argument("save_desktop_settings", "preferences", "a Preferences record")},
      {"desktop_action", "main", kUnreadable, {{"action", 3}}, argument("desktop_action", "action", "a string")},
  };
  // With u1 signed in, the save requests match the current account, so a refusal below cannot come
  // from the account check.
  sign_in("u1");
  for (const auto& c : cases) {
    const Outcome outcome = send(c.command, c.label, c.url, c.args);
    const std::string what = c.command + " from " + c.label + " at " + c.url;
    if (!c.error) {
      EXPECT_TRUE(std::holds_alternative<NotHandled>(outcome)) << what;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Result<std::string>>(outcome)) << what;
    EXPECT_EQ(std::get<Result<std::string>>(outcome).error(), *c.error) << what;
  }
  // One look after all the rows is enough, because the files and the fakes' lists keep whatever a
  // row did. A single body that ran in spite of its error reply, such as a save or an open, would
  // leave its trace here.
  EXPECT_FALSE(std::filesystem::exists(preferences_file())) << "nothing saved";
  EXPECT_FALSE(std::filesystem::exists(folder / "onboarding.json"));
  EXPECT_TRUE(registrar->calls.empty());
  EXPECT_TRUE(views->calls().empty());
  EXPECT_TRUE(app.fake_notifier().shown().empty());
  EXPECT_TRUE(app.fake_opener().opened().empty());
}

TEST_F(PageCommandsTest, AdmittedCommandsReachTheirBodies) {
  sign_in("u1");
  const auto state = std::get<Result<std::string>>(send("desktop_settings", "settings", kSettingsPage, json::object()));
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(*state, settings::desktop_settings(app).dump()) << "the keys keep their order";

  // The record is read by the rules of preferences.json: the array form, and unknown keys skipped.
  const json array_form = json::array({3.0, 5, true, 1320, 360, false, true});
  const auto saved = std::get<Result<std::string>>(send(
      "save_desktop_settings", "settings", kSettingsPage,
      {{"user", "u1"}, {"preferences", array_form}, {"startup", false}, {"extra", 1}}));
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(*saved, "null");
  // The array's zoom 3.0 and mutedUntil 5 do not reach the file, which holds 1.0 and 0: a save
  // does not take these two from the page. The other five values arrive as sent, from quietEnabled
  // true to autoUpdates true.
  EXPECT_EQ(preferences_text(),
            R"({"u1":{"zoom":1.0,"mutedUntil":0,"quietEnabled":true,"quietStart":1320,"quietEnd":360,)"
            R"("groupUpdates":false,"autoUpdates":true}})");

  // The request names u2 while u1 is signed in, so it is refused although the guard and the
  // arguments pass.
  const auto stale = std::get<Result<std::string>>(
      send("save_desktop_settings", "settings", kSettingsPage, {{"user", "u2"}, {"preferences", kPreferences}, {"startup", false}}));
  EXPECT_EQ(stale.error(), "Your account changed. Reopen desktop settings.");

  // The leading space is kept, so " mute" matches no action. The error comes from the command's
  // body, which shows that the guard let the request through.
  const auto unknown = std::get<Result<std::string>>(send("desktop_action", "settings", kSettingsPage, {{"action", " mute"}}));
  EXPECT_EQ(unknown.error(), "Unknown desktop action");

  // The setup commands run their own bodies: nobody is signed in for the setup, and the notification and
  // the settings opener need no one.
  const auto setup_state = std::get<Result<std::string>>(send("onboarding_state", "onboarding", kSetupPage, json::object()));
  EXPECT_EQ(setup_state.error(), "Sign in again to finish setup");
  const auto finished = std::get<Result<std::string>>(
      send("finish_onboarding", "onboarding", kSetupPage, {{"startAtSignIn", true}}));
  EXPECT_EQ(finished.error(), "Sign in again to finish setup");
  EXPECT_EQ(*std::get<Result<std::string>>(send("test_desktop_notification", "onboarding", kSetupPage, json::object())),
            "null");
  EXPECT_EQ(app.fake_notifier().shown().size(), 1u);
  EXPECT_EQ(*std::get<Result<std::string>>(send("open_notification_settings", "onboarding", kSetupPage, json::object())),
            "null");
  EXPECT_EQ(app.fake_opener().notification_settings_opened(), 1);
  // Opening the notification settings is counted apart from opened addresses, so this list stays
  // empty.
  EXPECT_EQ(app.fake_opener().opened(), std::vector<std::string>{});
}

TEST_F(PageCommandsTest, ATaskAnswersOnlyWhenItsWorkHasEnded) {
  const shell::UpdateDescription update{.version = "0.5.0", .url = "https://app.varno.example/desktop/updates/v"};
  updater->offer(update);
  updater->serve(update.url, {.pieces = {"installer"}, .content_length = std::nullopt, .failure = std::nullopt});
  std::promise<void> release;
  // Two promises hold the check at a known point: downloading tells the test that the download has
  // begun, and release lets it go on. Each can be set once only, since a second set_value throws,
  // so the hook is good for a single download.
  auto released = release.get_future().share();
  std::promise<void> downloading;
  updater->during_download([&] {
    downloading.set_value();
    released.wait();
  });

  ReplyRecorder page;
  auto request = shell::fakes::make_request(app, "desktop_action", {{"action", "check_update"}}, settings_window, page);
  ASSERT_TRUE(invoke_handler(request));
  EXPECT_FALSE(request.reply.pending()) << "the reply went with the task";
  auto started = downloading.get_future();
  shell::testing::wait_guarded(started);
  // Checked only after the download has reported its start, so the task is surely inside its work
  // and held there. Without that wait, a missing answer might just mean that the task had not
  // begun.
  EXPECT_FALSE(page.answered()) << "the handler returned while the check runs";
  // Must come before page.wait(), as the task cannot answer while the hook is blocked.
  release.set_value();
  EXPECT_EQ(page.wait()->dump(), "null");
  EXPECT_EQ(updates->message.get(), "Varno 0.5.0 is ready. Save your work before installing.");
}

// Runs the commands with the program's DesktopViews in place of the recording views, so what an
// open does is seen on the fake windows themselves, not in a list of calls.
class OpenWithSetupPending : public PageCommandsTest {
 protected:
  OpenWithSetupPending()
      : PageCommandsTest([](shell::Application& a) { return std::make_shared<DesktopViews>(a); }) {}
};

TEST_F(OpenWithSetupPending, OpenBringsTheSetupWindowForward) {
  // While setup_pending is set, open goes to the setup window and leaves the main window hidden.
  onboarding->setup_pending.set(true);
  ASSERT_EQ(*std::get<Result<std::string>>(send("desktop_action", "settings", kSettingsPage, {{"action", "open"}})),
            "null");
  EXPECT_TRUE(setup->visible() && setup->focused());
  EXPECT_FALSE(main->visible());

  // With the flag cleared, the same command goes to the main window. The setup window is hidden
  // first, so the second half does not start with it still on the screen.
  onboarding->setup_pending.set(false);
  ASSERT_TRUE(setup->hide());
  ASSERT_TRUE(std::get<Result<std::string>>(send("desktop_action", "settings", kSettingsPage, {{"action", "open"}})));
  EXPECT_TRUE(main->visible() && main->focused());
}

}  // namespace
}  // namespace varno::app
