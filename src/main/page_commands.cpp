/*
 * Routes commands sent by the setup and settings pages to the code that carries them out.
 * invoke_handler looks the name up, then either answers on the spot through run_at_once or moves
 * the request into a task that answers when its work ends. Both paths pass a window guard before
 * any work starts, and the guard's error text becomes the answer when it refuses. Names not in the
 * table are left to the caller by returning false.
 */
#include "main/page_commands.h"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "main/windows.h"
#include "onboarding/setup_commands.h"
#include "preferences/preferences.h"
#include "settings/settings_commands.h"
#include "shell/runtime/runtime.h"

namespace varno::app {
namespace {

// A new value needs a row in kCommands and a branch of its own: run_at_once and run_in_task both
// treat whatever they don't test for as their last command.
enum class PageCommand {
  desktop_settings,
  save_desktop_settings,
  desktop_action,
  onboarding_state,
  finish_onboarding,
  test_desktop_notification,
  open_notification_settings,
};

// The size must match the number of rows. With a row too few, the last element would be an empty
// name paired with desktop_settings, the enumerator of value zero.
constexpr std::array<std::pair<std::string_view, PageCommand>, 7> kCommands = {{
    {"desktop_settings", PageCommand::desktop_settings},
    {"save_desktop_settings", PageCommand::save_desktop_settings},
    {"desktop_action", PageCommand::desktop_action},
    {"onboarding_state", PageCommand::onboarding_state},
    {"finish_onboarding", PageCommand::finish_onboarding},
    {"test_desktop_notification", PageCommand::test_desktop_notification},
    {"open_notification_settings", PageCommand::open_notification_settings},
}};

using Answer = Result<shell::ReplyValue>;

std::optional<PageCommand> page_command(std::string_view name) {
  for (const auto& [known, command] : kCommands) {
    if (known == name) return command;
  }
  return std::nullopt;
}

// Success carries no data, so the page gets null; a failure keeps its text.
Answer null_answer(const Result<void>& done) {
  if (!done) return Error{done.error()};
  return shell::ReplyValue(nullptr);
}

Answer run_at_once(PageCommand command, shell::CommandRequest& request) {
  shell::Application& app = *request.app;
  shell::Window& caller = *request.window;
  if (command == PageCommand::desktop_settings) {
    if (auto admitted = require_settings_window(caller); !admitted) return Error{admitted.error()};
    return settings::desktop_settings(app);
  }
  if (command == PageCommand::finish_onboarding) {
    // Read ahead of the guard: a bad startAtSignIn sent from the wrong window yields the argument
    // error, not the window one.
    const auto start_at_sign_in = shell::bool_argument(request, "startAtSignIn");
    if (!start_at_sign_in) return Error{start_at_sign_in.error()};
    if (auto admitted = require_setup_window(caller); !admitted) return Error{admitted.error()};
    return onboarding::finish_onboarding(app, caller, *start_at_sign_in);
  }
  // The commands left at this point take no arguments, so one setup guard serves them all.
  if (auto admitted = require_setup_window(caller); !admitted) return Error{admitted.error()};
  switch (command) {
    case PageCommand::onboarding_state:
      return onboarding::onboarding_state(app);
    case PageCommand::test_desktop_notification:
      return onboarding::test_desktop_notification(app);
    // Reached by open_notification_settings: two commands returned above, and invoke_handler sends
    // the saving and action commands to a task.
    default:
      return onboarding::open_notification_settings(app);
  }
}

struct SaveArguments {
  std::string user;
  preferences::Preferences preferences;
  bool startup = false;
};

// In the order user, preferences, startup; the record is read by the rules of preferences.json.
Result<SaveArguments> save_arguments(const shell::CommandRequest& request) {
  // The first bad argument decides the error: with both user and startup wrong, only user is
  // reported.
  auto user = shell::string_argument(request, "user");
  if (!user) return Error{user.error()};
  const auto sent = shell::json_argument(request, "preferences");
  if (!sent) return Error{sent.error()};
  // The record reader gets text, so the JSON is written out again in compact form. The replace
  // handler turns invalid UTF-8 into replacement characters, where the default would throw.
  const auto record =
      preferences::read_preferences_record(sent->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (!record) return shell::argument_error(request.command, "preferences", "a Preferences record");
  const auto startup = shell::bool_argument(request, "startup");
  if (!startup) return Error{startup.error()};
  return SaveArguments{std::move(user).value(), *record, *startup};
}

shell::Task<Answer> run_in_task(PageCommand command, shell::CommandRequest& request) {
  shell::Application& app = *request.app;
  if (command == PageCommand::save_desktop_settings) {
    auto arguments = save_arguments(request);
    if (!arguments) co_return Error{arguments.error()};
    // All three arguments have been read by now, but nothing is saved until the window is
    // admitted.
    if (auto admitted = require_settings_window(*request.window); !admitted) co_return Error{admitted.error()};
    co_return null_answer(settings::save_desktop_settings(app, arguments->user, arguments->preferences,
                                                          arguments->startup));
  }
  auto action = shell::string_argument(request, "action");
  if (!action) co_return Error{action.error()};
  if (auto admitted = require_settings_window(*request.window); !admitted) co_return Error{admitted.error()};
  auto acting = settings::desktop_action(app, std::move(action).value());
  co_return null_answer(co_await std::move(acting));
}

// Owns the request, reply channel included, and answers it when the work has ended.
shell::Task<void> answer_when_done(PageCommand command, shell::CommandRequest request) {
  // run_in_task holds only a reference to the request. This coroutine's frame owns it and outlives
  // the awaited work, so the reference and the reply channel stay valid.
  auto running = run_in_task(command, request);
  auto answer = co_await std::move(running);
  request.reply.answer(std::move(answer));
}

}  // namespace

Result<void> require_settings_window(shell::Window& window) {
  // The label decides first: a setup window whose address can't be read gets kOnlyInSettings here,
  // not kCannotVerifySettings.
  if (window.label() != kSettingsWindow) return Error{std::string(kOnlyInSettings)};
  const auto url = window.url();
  if (!url) return Error{std::string(kCannotVerifySettings)};
  if (!is_app_origin(*url)) return Error{std::string(kOnlyInSettings)};
  return {};
}

Result<void> require_setup_window(shell::Window& window) {
  // Here an unreadable address wins over a wrong label, so a settings window without one gets
  // kCannotVerifySetup.
  const auto url = window.url();
  if (!url) return Error{std::string(kCannotVerifySetup)};
  if (window.label() == kSetupWindow && is_app_origin(*url)) return {};
  return Error{std::string(kOnlyInSetup)};
}

bool invoke_handler(shell::CommandRequest& request) {
  const auto command = page_command(request.command);
  if (!command) return false;
  // The name is ours, so the request is rejected and still counts as handled. The guards behind
  // this point dereference the window without a check.
  if (!request.window) {
    request.reply.reject(std::string(shell::kCallerWithoutWindow));
    return true;
  }
  if (command == PageCommand::save_desktop_settings || command == PageCommand::desktop_action) {
    shell::Application& app = *request.app;
    // The request now belongs to the task and must not be used here again; `app` was taken from it
    // before the move.
    app.state().get<shell::Runtime>().spawn(answer_when_done(*command, std::move(request)));
    return true;
  }
  request.reply.answer(run_at_once(*command, request));
  return true;
}

}  // namespace varno::app
