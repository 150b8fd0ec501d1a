/*
 * Records each notification that succeeds and keeps its click handler until a click or a close
 * takes it. The records in shown_ stay for good, while handlers_ shrinks. One mutex guards both.
 */
#include "shell/fakes/fake_notifier.h"

namespace varno::shell::fakes {

Result<void> FakeNotifier::show(const std::string& title, const std::string& body, const std::filesystem::path& icon,
                                NotificationClickHandler on_click) {
  std::lock_guard lock(mutex_);
  if (failing_) return Error{std::string(kNotificationFailed)};
  // Ids follow the number of records, so after two shows the next id is 3. As shown_ never
  // shrinks, no id comes twice and the emplace below finds its place free.
  const auto id = static_cast<std::uint32_t>(shown_.size() + 1);
  shown_.push_back({.id = id, .title = title, .body = body, .icon = icon});
  handlers_.emplace(id, std::move(on_click));
  return {};
}

std::vector<ShownNotification> FakeNotifier::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

void FakeNotifier::fail_shows() {
  std::lock_guard lock(mutex_);
  failing_ = true;
}

void FakeNotifier::allow_shows() {
  std::lock_guard lock(mutex_);
  failing_ = false;
}

bool FakeNotifier::user_clicks(std::uint32_t id) {
  // Taken out and erased under the lock but run after it, so the handler may call the notifier
  // again without deadlock.
  NotificationClickHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto found = handlers_.find(id);
    if (found == handlers_.end()) return false;
    handler = std::move(found->second);
    handlers_.erase(found);
  }
  if (handler) handler();
  return true;
}

void FakeNotifier::close(std::uint32_t id) {
  // Declared before the lock, so the handler is destroyed after the mutex is released.
  NotificationClickHandler released;
  std::lock_guard lock(mutex_);
  if (auto found = handlers_.find(id); found != handlers_.end()) {
    released = std::move(found->second);
    handlers_.erase(found);
  }
}

std::size_t FakeNotifier::held_handlers() const {
  std::lock_guard lock(mutex_);
  return handlers_.size();
}

}  // namespace varno::shell::fakes
