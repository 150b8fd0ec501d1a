#pragma once

// How a notification's body is written for the notification server: servers that list "body-markup" among
// their capabilities read the body as markup, the others show it as it is.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace varno::shell::dbus {

// The server's answer to GetCapabilities.
struct ServerCapabilities {
  // The unique bus name that answered; empty without an answer.
  std::string owner;
  // Whether it listed "body-markup"; none when it did not answer in time or answered with an error.
  std::optional<bool> body_markup;
};

// Writes plain-text bodies for the server that owns the notification name, asking it for its capabilities
// once per owner: the answer is kept until the name watch reports another owner, so notifications to the
// same server cost no extra round trip. Any thread, except where noted.
class BodyWriter {
 public:
  using AskServer = std::function<ServerCapabilities()>;

  explicit BodyWriter(AskServer ask) : ask_(std::move(ask)) {}

  // `plain` as the current server should get it: "&", "<" and ">" escaped for a server that reads markup,
  // unchanged for one that does not.
  std::string write(std::string_view plain);

  // The name watch's report: `owner` owns the name now (empty: nobody does). Main thread.
  void owner_changed(const std::string& owner);

 private:
  bool reads_markup();

  struct Kept {
    std::string owner;
    bool markup = false;
  };

  const AskServer ask_;
  std::mutex mutex_;
  std::optional<std::string> owner_;  // none until the watch's first report
  std::optional<Kept> kept_;          // always of owner_ once that is known
};

}  // namespace varno::shell::dbus
