#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varno::shell {

// Called in the running instance, on the main thread, once for every later launch: that launch's
// arguments (after the program name) and its working directory.
using SecondInstanceHandler = std::function<void(std::vector<std::string> arguments, std::string working_directory)>;

// How long the running instance gives a later launch's connection to deliver its whole message.
inline constexpr std::chrono::milliseconds kHandOverDeadline{2000};
// Connections of later launches that the running instance reads at once; one more closes the oldest.
inline constexpr std::size_t kMaxHandOverConnections = 16;

// Neither becoming the running instance nor handing over was possible; the text says why.
class SingleInstanceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Keeps one running instance per user and application identifier. The instance holds a lock file and
// listens on a Unix socket, both named from the identifier, in $XDG_RUNTIME_DIR (or, when that is unset
// or not private, in a 0700 folder of ours under $TMPDIR or /tmp); later launches hand over to it.
class SingleInstanceGuard {
 public:
  // Call on the main thread before anything else is created.
  // First launch: this process becomes the running instance; from now on, while the guard lives,
  // every later launch reaches `on_second_instance` through the calling thread's GLib main context.
  // Later launch: `arguments` and the working directory go to the running instance, and the guard
  // answers handed_over(); the caller then exits with code 0.
  // Throws SingleInstanceError when neither is possible.
  // As the instance, it closes a connection that has not delivered its message within
  // `connection_deadline`.
  static SingleInstanceGuard claim(std::string_view app_id, std::span<const std::string> arguments,
                                   SecondInstanceHandler on_second_instance,
                                   std::chrono::milliseconds connection_deadline = kHandOverDeadline);

  SingleInstanceGuard(SingleInstanceGuard&&) noexcept;
  SingleInstanceGuard& operator=(SingleInstanceGuard&&) noexcept;
  // Stops listening and gives the instance up.
  ~SingleInstanceGuard();

  // Whether this launch was handed to an instance already running.
  bool handed_over() const { return !listener_; }

 private:
  struct Listener;
  explicit SingleInstanceGuard(std::unique_ptr<Listener> listener);
  std::unique_ptr<Listener> listener_;
};

}  // namespace varno::shell
