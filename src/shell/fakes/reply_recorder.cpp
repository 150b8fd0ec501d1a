/*
 * Collects the answers given to the replies it hands out, for a test to read at once or wait for.
 * All replies of one recorder share its inbox.
 */
#include "shell/fakes/reply_recorder.h"

#include <stdexcept>

namespace varno::shell::fakes {

ReplyRecorder::ReplyRecorder() : inbox_(std::make_shared<Inbox>()) {}

Reply ReplyRecorder::reply() {
  // The callback owns a share of the inbox, so an answer that comes after the recorder is gone
  // still has a place to go.
  return Reply([inbox = inbox_](Result<ReplyValue> answer) {
    std::lock_guard lock(inbox->mutex);
    inbox->answers.push_back(std::move(answer));
    inbox->arrived.notify_all();
  });
}

std::vector<Result<ReplyValue>> ReplyRecorder::answers() const {
  std::lock_guard lock(inbox_->mutex);
  return inbox_->answers;
}

bool ReplyRecorder::answered() const {
  std::lock_guard lock(inbox_->mutex);
  return !inbox_->answers.empty();
}

Result<ReplyValue> ReplyRecorder::answer() const {
  std::lock_guard lock(inbox_->mutex);
  if (inbox_->answers.empty()) throw std::logic_error("the reply has not been answered");
  // The first answer, however many came; answers() shows whether there were more.
  return inbox_->answers.front();
}

Result<ReplyValue> ReplyRecorder::wait() const {
  std::unique_lock lock(inbox_->mutex);
  // The condition is checked before sleeping, so an answer that is already there returns at once.
  // There is no time limit.
  inbox_->arrived.wait(lock, [&] { return !inbox_->answers.empty(); });
  return inbox_->answers.front();
}

CommandRequest make_request(Application& app, std::string command, nlohmann::json args,
                            std::shared_ptr<Window> window, ReplyRecorder& recorder) {
  // Keeps only the address of the application, which must outlive the request.
  return CommandRequest{.app = &app,
                        .command = std::move(command),
                        .args = std::move(args),
                        .window = std::move(window),
                        .reply = recorder.reply()};
}

}  // namespace varno::shell::fakes
