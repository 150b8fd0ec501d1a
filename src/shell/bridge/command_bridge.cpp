/*
 * Takes one page message through a fixed chain: its form, its window, the permission check, then
 * the command itself. A failed step rejects the reply and ends the call, so no command runs
 * unchecked. Only then do the window and reply move into a CommandRequest, for a built-in command
 * or the application handler.
 */
#include "shell/bridge/command_bridge.h"

#include "shell/app_origin.h"

namespace varno::shell {

void CommandBridge::dispatch(BridgeCall call) {
  const nlohmann::json& message = call.message;
  auto command = message.is_object() ? message.find("cmd") : message.end();
  if (!message.is_object() || command == message.end() || !command->is_string()) {
    call.reply.reject("The bridge message names no command");
    return;
  }
  if (!call.window) {
    call.reply.reject(std::string(kCallerWithoutWindow));
    return;
  }
  const std::string key = command->get<std::string>();
  const std::string& label = call.window->label();
  const bool local = is_local_page_url(call.page_url);
  const context::CallCheck check = context::check_call(
      policy_, key, label, label, context::CallingOrigin{.local = local, .url = local ? "" : call.page_url});
  if (check.refused()) {
    call.reply.reject(*check.refusal);
    return;
  }

  // An "args" of null stays null, as the default covers only a missing key; the argument readers
  // then refuse it.
  CommandRequest request{.app = &app_,
                         .command = key,
                         .args = message.value("args", nlohmann::json::object()),
                         .window = std::move(call.window),
                         .reply = std::move(call.reply)};
  if (context::is_builtin_command(key)) {
    auto answer = run_builtin(request);
    if (answer)
      request.reply.resolve(std::move(*answer));
    else
      request.reply.reject(answer.error());
    return;
  }
  if (handler_ && handler_(request)) return;
  request.reply.reject("Unknown command " + key);
}

// An error from the portable table is an answer too; only an empty optional moves on to the
// platform.
Result<nlohmann::json> CommandBridge::run_builtin(const CommandRequest& request) {
  if (auto answer = run_portable_builtin(request)) return std::move(*answer);
  if (auto answer = platform_.run(request)) return std::move(*answer);
  return Error{"Command " + request.command + " is not available on this desktop"};
}

}  // namespace varno::shell
