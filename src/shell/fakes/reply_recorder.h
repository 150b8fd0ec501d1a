#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/commands.h"

namespace varno::shell::fakes {

// Stands for the page at the other end of a reply channel: the Reply it hands out answers into it, from
// any thread.
class ReplyRecorder {
 public:
  ReplyRecorder();

  // A channel whose answers land here; make one per call.
  Reply reply();

  // Every answer that arrived, in order (a channel answers at most once).
  std::vector<Result<ReplyValue>> answers() const;
  bool answered() const;
  // The first answer; throws std::logic_error when none has arrived.
  Result<ReplyValue> answer() const;
  // Blocks until the first answer arrives (for replies moved into a task).
  Result<ReplyValue> wait() const;

 private:
  struct Inbox {
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<Result<ReplyValue>> answers;
  };
  std::shared_ptr<Inbox> inbox_;
};

// A request as the bridge hands it over, from `window`, answering into `recorder`.
CommandRequest make_request(Application& app, std::string command, nlohmann::json args,
                            std::shared_ptr<Window> window, ReplyRecorder& recorder);

}  // namespace varno::shell::fakes
