#pragma once

// The program's side of the command bridge: every call of a local page that passed the permission check and
// is not one of the layer's built-in commands reaches one application handler as a CommandRequest.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/result.h"

namespace varno::shell {

class Application;
class Window;

// A reply's value; its objects keep their keys in the order they were written, which the page sees.
using ReplyValue = nlohmann::ordered_json;

// The reply channel of one call: answered exactly once, with a JSON value or an error text (the page's
// promise resolves or rejects with it). Move it into a task to answer later, from any thread. A channel
// dropped without an answer answers the page with an error rather than leaving it waiting.
class Reply {
 public:
  using Sink = std::function<void(Result<ReplyValue> answer)>;

  Reply() = default;  // answers go nowhere
  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void resolve(ReplyValue value = nullptr) { answer(std::move(value)); }
  void reject(std::string text) { answer(Error{std::move(text)}); }
  // Later answers are ignored.
  void answer(Result<ReplyValue> answer);

  // Not answered yet (and not moved away).
  bool pending() const { return static_cast<bool>(sink_); }

 private:
  Sink sink_;
};

// The layer's error for a call from a webview that is not the webview of a window.
inline constexpr std::string_view kCallerWithoutWindow = "The calling webview belongs to no window";

struct CommandRequest {
  Application* app = nullptr;
  std::string command;
  nlohmann::json args = nlohmann::json::object();  // the call's argument payload, as the page sent it
  std::shared_ptr<Window> window;                  // the window of the calling webview
  Reply reply;
};

// Called on the main thread. Returns true when it took the request: its reply has been answered, or moved
// somewhere that will answer it. False leaves the request untouched; the layer then answers the page with
// its error naming the command.
using CommandHandler = std::function<bool(CommandRequest& request)>;

// Argument readers. Each fails with the layer's argument error naming the argument and the command when
// the payload is not an object, the key is missing, or its value has another JSON type (null included).
Result<bool> bool_argument(const CommandRequest& request, std::string_view name);
Result<std::string> string_argument(const CommandRequest& request, std::string_view name);
Result<nlohmann::json> object_argument(const CommandRequest& request, std::string_view name);
// Any JSON value, null included; fails only for a missing key or a payload that is not an object.
Result<nlohmann::json> json_argument(const CommandRequest& request, std::string_view name);

// The layer's argument error, for checks of the readers' callers: `expected` says what the argument should
// be ("a boolean", "a Preferences object").
Error argument_error(std::string_view command, std::string_view name, std::string_view expected);

}  // namespace varno::shell
