#include "shell/fakes/fake_link_opener.h"

namespace varno::shell::fakes {

Result<void> FakeLinkOpener::open(std::string_view uri) {
  std::lock_guard lock(mutex_);
  opened_.emplace_back(uri);
  if (failure_) return Error{*failure_};
  return {};
}

void FakeLinkOpener::fail_with(std::string text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

void FakeLinkOpener::succeed() {
  std::lock_guard lock(mutex_);
  failure_.reset();
}

std::vector<std::string> FakeLinkOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace varno::shell::fakes
