/*
 * Carries answers back to the page and reads arguments from its payload. A Reply holds its sink
 * until the first answer, and the sink doubles as the mark that an answer is still due: answering
 * or moving empties it. The readers share one path, from presence to type check to conversion, so
 * their failures read alike.
 */
#include "shell/commands.h"

namespace varno::shell {
namespace {

constexpr std::string_view kNoAnswer = "The command ended without an answer";

Result<nlohmann::json> present_argument(const CommandRequest& request, std::string_view name,
                                        std::string_view expected) {
  if (!request.args.is_object()) return argument_error(request.command, name, expected);
  auto found = request.args.find(name);
  if (found == request.args.end()) return argument_error(request.command, name, expected);
  // A null value counts as present here; the typed readers refuse it by their type check.
  return *found;
}

template <class Check>
Result<nlohmann::json> typed_argument(const CommandRequest& request, std::string_view name, std::string_view expected,
                                      Check is_expected) {
  Result<nlohmann::json> value = present_argument(request, name, expected);
  // ok() goes first, since after a failure there is no value to inspect.
  if (value.ok() && !is_expected(*value)) return argument_error(request.command, name, expected);
  return value;
}

}  // namespace

// The call held so far gets its error before its channel is replaced; moving onto itself must not
// count as dropping it.
Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (sink_) answer(Error{std::string(kNoAnswer)});
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Reply::~Reply() {
  if (sink_) answer(Error{std::string(kNoAnswer)});
}

void Reply::answer(Result<ReplyValue> answer) {
  if (!sink_) return;
  // The sink is taken out before it runs, so a second answer made from inside it finds nothing to
  // call.
  Sink sink = std::exchange(sink_, nullptr);
  sink(std::move(answer));
}

Error argument_error(std::string_view command, std::string_view name, std::string_view expected) {
  return Error{"Command " + std::string(command) + " needs the argument " + std::string(name) + " as " +
               std::string(expected)};
}

Result<bool> bool_argument(const CommandRequest& request, std::string_view name) {
  auto value = typed_argument(request, name, "a boolean", [](const nlohmann::json& v) { return v.is_boolean(); });
  if (!value) return Error{value.error()};
  return value->get<bool>();
}

Result<std::string> string_argument(const CommandRequest& request, std::string_view name) {
  auto value = typed_argument(request, name, "a string", [](const nlohmann::json& v) { return v.is_string(); });
  if (!value) return Error{value.error()};
  return value->get<std::string>();
}

Result<nlohmann::json> object_argument(const CommandRequest& request, std::string_view name) {
  return typed_argument(request, name, "an object", [](const nlohmann::json& v) { return v.is_object(); });
}

Result<nlohmann::json> json_argument(const CommandRequest& request, std::string_view name) {
  return present_argument(request, name, "a JSON value");
}

}  // namespace varno::shell
