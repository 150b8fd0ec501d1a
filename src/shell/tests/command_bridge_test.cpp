/*
 * Drives CommandBridge with messages as a page would send them and checks who answers: the policy
 * with a refusal, the layer itself, the platform's window queries, or the program's handler. The
 * fixture builds the bridge from the real policy, a fake application, an echoing platform and a
 * handler that records what it takes. The page's URL and the window's label are the inputs that
 * decide access, so the helpers take both on each call.
 */
#include "shell/bridge/command_bridge.h"

#include <gtest/gtest.h>

#include "context/app_context.h"
#include "context/embedded_images.h"
#include "shell/app_origin.h"
#include "shell/fakes/fake_application.h"
#include "shell/fakes/reply_recorder.h"
#include "shell/icon/pixbuf_icon_platform.h"

namespace varno::shell {
namespace {

using fakes::FakeApplication;
using fakes::ReplyRecorder;
using nlohmann::json;

// A page outside the app scheme, used wherever a test needs a caller without local rights.
const std::string kServicePage = "https://varno.example/portal";

// The window queries of the toolkit, answered with the query's key so a test can tell it ran.
class EchoPlatform final : public PlatformCommands {
 public:
  std::optional<Result<json>> run(const CommandRequest& request) override {
    // nullopt leaves a command unclaimed, unlike a Result, which is an answer; a granted command
    // that nobody claims ends in the "not available" error.
    if (!request.command.starts_with("builtin:window|")) return std::nullopt;
    return Result<json>(json{{"ran", request.command}, {"window", request.window->label()}});
  }
};

class CommandBridgeTest : public testing::Test {
 protected:
  CommandBridgeTest()
      : context_(context::build_app_context(context::AssetProvider(context::compiled_page_assets()),
                                            PixbufIconPlatform(context::app_icon_ico()))) {}

  // Dispatches one message from a page at `url` in the window `label`; the page's answer.
  Result<json> send(const std::string& label, const std::string& url, json message) {
    // A window is reused by its label, so repeated calls within a test come from the same window.
    auto window = app_.window(label);
    if (!window) window = app_.add_window(WindowAttributes{.label = label});
    ReplyRecorder page;
    bridge_.dispatch(BridgeCall{.message = std::move(message), .page_url = url, .window = window, .reply = page.reply()});
    // Nothing waits here, so this helper suits only commands answered before dispatch returns; a
    // handler that answers later needs its own recorder, as in AHandlerMayAnswerLaterFromATask.
    EXPECT_EQ(page.answers().size(), 1u) << "every call is answered exactly once";
    const auto answer = page.answer();
    if (!answer) return Error{answer.error()};
    return json(*answer);
  }

  // Sends the full message shape with empty arguments and options, for tests where only the caller
  // and the command name matter.
  Result<json> call(const std::string& label, const std::string& url, const std::string& command) {
    return send(label, url, json{{"cmd", command}, {"args", json::object()}, {"options", json::object()}});
  }

  // The bridge is built from the members above it, so it must stay declared last: it is then
  // constructed after them and destroyed before them.
  context::AppContext context_;
  FakeApplication app_;
  EchoPlatform platform_;
  std::vector<CommandRequest> handled_;
  bool take_requests_ = true;
  CommandBridge bridge_{app_, context_.policy,
                        [this](CommandRequest& request) {
                          // Returning false without touching the reply leaves the answer to the
                          // bridge.
                          if (!take_requests_) return false;
                          request.reply.resolve(json{{"handled", request.command}, {"args", request.args}});
                          // The reply is resolved before this move, because afterwards the
                          // request's contents belong to handled_.
                          handled_.push_back(std::move(request));
                          return true;
                        },
                        platform_};
};

TEST_F(CommandBridgeTest, RefusesWhatThePolicyDoesNotGrantWithTheAclText) {
  struct Case {
    std::string label, url, command;
  };
  // The refusals depend on the combination, not on the command alone: "builtin:app|name" is
  // granted to the settings window on its local page but refused to "main", even on a local page.
  const std::vector<Case> refused = {
      // the service's pages reach nothing, built in or the program's own
      {"main", kServicePage, "builtin:app|name"},
      {"main", kServicePage, "desktop_settings"},
      {"settings", kServicePage, "desktop_settings"},
      // a local page may call only the granted built-in commands
      {"settings", app_page_url("settings.html"), "builtin:window|set-title"},
      {"onboarding", app_page_url("index.html"), "opener|open-url"},
      {"onboarding", app_page_url("index.html"), "at-sign-in|enable"},
      {"settings", app_page_url("settings.html"), "updater|check"},
      // and only from the windows the grants name
      {"main", app_page_url("index.html"), "builtin:app|name"},
      // pages look local only at the app scheme on the local asset host
      {"settings", "https://varno.localhost/settings.html", "desktop_settings"},
      {"settings", "varno://varno.localhost.example/settings.html", "desktop_settings"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(call(c.label, c.url, c.command).error(), "Command " + c.command + " not allowed by ACL")
        << c.label << " " << c.url << " " << c.command;
  }
  // An error text alone would not prove that the program was kept out, so the handler must also
  // have seen nothing.
  EXPECT_TRUE(handled_.empty());
}

TEST_F(CommandBridgeTest, PageCommandsOfLocalPagesReachTheHandlerWithTheirWindowAndArguments) {
  Result<json> answer = send("onboarding", app_page_url("index.html"),
                             json{{"cmd", "finish_onboarding"}, {"args", {{"startAtSignIn", true}}}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, (json{{"handled", "finish_onboarding"}, {"args", {{"startAtSignIn", true}}}}));
  ASSERT_EQ(handled_.size(), 1u);
  EXPECT_EQ(handled_[0].window->label(), "onboarding");
  // The handler gets the very application the bridge was built with, compared by address.
  EXPECT_EQ(handled_[0].app, &app_);

  // A page command passes from a local page in any window; its own guard decides there.
  EXPECT_TRUE(call("elsewhere", app_page_url("index.html"), "desktop_settings").ok());
  // A message without arguments carries an empty object.
  EXPECT_EQ((*send("settings", app_page_url("settings.html"), json{{"cmd", "desktop_settings"}}))["args"],
            json::object());
}

TEST_F(CommandBridgeTest, ANameTheHandlerLeavesGetsTheLayersErrorNamingIt) {
  // The handler now declines every request, so the error comes from its false return and not from
  // the capital letter in the name.
  take_requests_ = false;
  EXPECT_EQ(call("settings", app_page_url("settings.html"), "Desktop_settings").error(),
            "Unknown command Desktop_settings");
}

TEST_F(CommandBridgeTest, AHandlerMayAnswerLaterFromATask) {
  std::vector<CommandRequest> later;
  CommandBridge bridge(app_, context_.policy,
                       [&](CommandRequest& request) {
                         // Moving the request out keeps its reply usable after dispatch returns,
                         // and returning true tells the bridge that the answer is the handler's
                         // duty.
                         later.push_back(std::move(request));
                         return true;
                       },
                       platform_);
  ReplyRecorder page;
  bridge.dispatch(BridgeCall{.message = json{{"cmd", "save_desktop_settings"}},
                             .page_url = app_page_url("settings.html"),
                             .window = app_.add_window(WindowAttributes{.label = "settings"}),
                             .reply = page.reply()});
  // Taking the request must not produce an answer by itself; the page stays pending until the task
  // resolves it.
  EXPECT_FALSE(page.answered());
  ASSERT_EQ(later.size(), 1u);
  // The thread owns the request and answers from outside the dispatching thread, so the test has
  // to wait for the reply instead of reading it at once.
  std::thread task([request = std::move(later[0])]() mutable { request.reply.resolve(nullptr); });
  EXPECT_EQ(*page.wait(), ReplyValue(nullptr));
  task.join();
}

// EchoPlatform claims window commands only, so the name, version and identifier must come from the
// bridge, while the title query shows in its echo that the platform ran it with the calling
// window.
TEST_F(CommandBridgeTest, GrantedBuiltInCommandsRunInTheLayer) {
  const std::string page = app_page_url("settings.html");
  EXPECT_EQ(*call("settings", page, "builtin:app|name"), json("Varno"));
  EXPECT_EQ(*call("onboarding", page, "builtin:app|version"), json("0.4.2"));
  EXPECT_EQ(*call("settings", page, "builtin:app|identifier"), json("app.tamsel.desktop"));
  EXPECT_EQ(*call("settings", page, "builtin:window|title"),
            (json{{"ran", "builtin:window|title"}, {"window", "settings"}}));
  EXPECT_TRUE(handled_.empty()) << "built-in commands never reach the program";
}

TEST_F(CommandBridgeTest, GrantedBuiltInCommandsWithoutAPlaceHereAnswerAClearError) {
  const std::string page = app_page_url("settings.html");
  // The policy lets these through for the settings window, so the error must differ from the ACL
  // refusal.
  for (const std::string command : {"builtin:event|listen", "builtin:tray|new", "builtin:menu|popup"}) {
    EXPECT_EQ(call("settings", page, command).error(), "Command " + command + " is not available on this desktop");
  }
  // The bridge's own channel command is never refused, and there is no channel to fetch from.
  EXPECT_EQ(call("main", kServicePage, std::string(context::kChannelCommand)).error(),
            "Command " + std::string(context::kChannelCommand) + " is not available on this desktop");
}

TEST_F(CommandBridgeTest, AMessageWithoutACommandNameIsRefused) {
  // Three malformed shapes: an object without "cmd", a "cmd" that is a number, and a bare string
  // in place of an object. Each must get an error reply, not an exception from the JSON access.
  for (const json& message : {json{{"args", json::object()}}, json{{"cmd", 3}}, json("desktop_settings")}) {
    EXPECT_EQ(send("settings", app_page_url("settings.html"), message).error(), "The bridge message names no command")
        << message;
  }
}

}  // namespace
}  // namespace varno::shell
