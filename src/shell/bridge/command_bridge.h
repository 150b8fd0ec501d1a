#pragma once

// What happens to one message of a page's bridge script, apart from the toolkit that carried it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "context/permission_policy.h"
#include "shell/application.h"
#include "shell/commands.h"

namespace varno::shell {

// One message as the page's bridge script posted it: {"cmd": key, "args": {...}, "options": {...}}.
struct BridgeCall {
  nlohmann::json message;
  std::string page_url;            // the calling webview's address when the message arrived
  std::shared_ptr<Window> window;  // the calling webview's window
  Reply reply;
};

// The built-in commands that need the toolkit: window and webview queries.
class PlatformCommands {
 public:
  virtual ~PlatformCommands() = default;
  // Nothing when the command is not offered here.
  virtual std::optional<Result<nlohmann::json>> run(const CommandRequest& request) = 0;
};

class CommandBridge {
 public:
  CommandBridge(Application& app, const context::PermissionPolicy& policy, CommandHandler handler,
                PlatformCommands& platform)
      : app_(app), policy_(policy), handler_(std::move(handler)), platform_(platform) {}

  // On the main thread: the permission check first; then a built-in command runs here, and any other name
  // goes to the application handler. Answers the call's reply unless the handler took it.
  void dispatch(BridgeCall call);

 private:
  Result<nlohmann::json> run_builtin(const CommandRequest& request);

  Application& app_;
  const context::PermissionPolicy& policy_;
  CommandHandler handler_;
  PlatformCommands& platform_;
};

// The built-in commands that need no toolkit: the application's name, version and identifier, and the
// path helpers. Nothing for any other key.
std::optional<Result<nlohmann::json>> run_portable_builtin(const CommandRequest& request);

}  // namespace varno::shell
