#include "shell/fakes/fake_link_opener.h"

namespace varno::shell::fakes {

Result<void> FakeLinkOpener::open(std::string_view uri) {
  std::lock_guard lock(mutex_);
  opened_.emplace_back(uri);
  if (failure_) return Error{*failure_};
  return {};
}

Result<void> FakeLinkOpener::open_notification_settings() {
  std::lock_guard lock(mutex_);
  ++notification_settings_opened_;
  if (failure_) return Error{*failure_};
  return {};
}

Result<void> FakeLinkOpener::show_in_folder(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  shown_in_folder_.push_back(file);
  if (showing_failure_) return Error{*showing_failure_};
  return {};
}

void FakeLinkOpener::fail_with(std::string text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

void FakeLinkOpener::fail_showing_with(std::string text) {
  std::lock_guard lock(mutex_);
  showing_failure_ = std::move(text);
}

void FakeLinkOpener::succeed() {
  std::lock_guard lock(mutex_);
  failure_.reset();
  showing_failure_.reset();
}

std::vector<std::string> FakeLinkOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

int FakeLinkOpener::notification_settings_opened() const {
  std::lock_guard lock(mutex_);
  return notification_settings_opened_;
}

std::vector<std::filesystem::path> FakeLinkOpener::shown_in_folder() const {
  std::lock_guard lock(mutex_);
  return shown_in_folder_;
}

}  // namespace varno::shell::fakes
