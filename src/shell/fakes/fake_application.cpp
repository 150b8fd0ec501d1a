#include "shell/fakes/fake_application.h"

#include "shell/messages.h"
#include "shell/tray_checks.h"

namespace varno::shell::fakes {

FakeApplication::FakeApplication(AppInfo info) : info_(std::move(info)) {}

bool FakeApplication::on_main_thread() const {
  std::lock_guard lock(mutex_);
  return !loop_ended_;
}

bool FakeApplication::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (loop_ended_) return false;
  }
  work();
  return true;
}

void FakeApplication::finish_setup_after_drawing(std::function<Result<void>()> rest) {
  std::lock_guard lock(mutex_);
  setup_rest_.push_back(std::move(rest));
}

Result<void> FakeApplication::finish_setup() {
  std::vector<std::function<Result<void>()>> rest;
  {
    std::lock_guard lock(mutex_);
    rest.swap(setup_rest_);
  }
  for (auto& step : rest) {
    if (auto done = step(); !done) return done;
  }
  return {};
}

bool FakeApplication::setup_waits() const {
  std::lock_guard lock(mutex_);
  return !setup_rest_.empty();
}

void FakeApplication::exit(int code) {
  std::lock_guard lock(mutex_);
  if (!exit_code_) exit_code_ = code;
  loop_ended_ = true;
}

Result<std::filesystem::path> FakeApplication::data_dir() const {
  std::lock_guard lock(mutex_);
  if (!data_dir_) return Error{"The fake application has no data folder"};
  return *data_dir_;
}

std::shared_ptr<FakeWindow> FakeApplication::make_window(WindowAttributes attributes) {
  const std::string label = attributes.label;
  std::weak_ptr<Windows> registry = windows_;
  auto window = std::make_shared<FakeWindow>(std::move(attributes), [registry](const std::string& gone) {
    if (auto windows = registry.lock()) {
      std::lock_guard lock(windows->mutex);
      windows->by_label.erase(gone);
    }
  }, &opener_);
  windows_->by_label.emplace(label, window);
  return window;
}

Result<std::shared_ptr<Window>> FakeApplication::build_window(WindowAttributes attributes) {
  std::scoped_lock lock(mutex_, windows_->mutex);
  if (build_failure_) return Error{*build_failure_};
  if (windows_->by_label.contains(attributes.label)) return Error{window_exists_error(attributes.label)};
  builds_.push_back(attributes);
  return std::shared_ptr<Window>(make_window(std::move(attributes)));
}

std::shared_ptr<Window> FakeApplication::window(std::string_view label) const { return fake_window(label); }

std::shared_ptr<FakeWindow> FakeApplication::add_window(WindowAttributes attributes) {
  std::lock_guard lock(windows_->mutex);
  if (windows_->by_label.contains(attributes.label))
    throw std::logic_error(window_exists_error(attributes.label));
  return make_window(std::move(attributes));
}

std::shared_ptr<FakeWindow> FakeApplication::fake_window(std::string_view label) const {
  std::lock_guard lock(windows_->mutex);
  auto found = windows_->by_label.find(label);
  return found == windows_->by_label.end() ? nullptr : found->second;
}

std::vector<WindowAttributes> FakeApplication::builds() const {
  std::lock_guard lock(mutex_);
  return builds_;
}

void FakeApplication::fail_builds(std::string text) {
  std::lock_guard lock(mutex_);
  build_failure_ = std::move(text);
}

void FakeApplication::allow_builds() {
  std::lock_guard lock(mutex_);
  build_failure_.reset();
}

Result<std::shared_ptr<Tray>> FakeApplication::build_tray(TrayAttributes attributes) {
  if (Result<void> valid = check_tray_attributes(attributes); !valid) return Error{valid.error()};
  std::lock_guard lock(mutex_);
  if (tray_) return Error{std::string(kTrayExists)};
  if (tray_failure_) return Error{*tray_failure_};
  tray_ = std::make_shared<FakeTray>(std::move(attributes));
  return std::shared_ptr<Tray>(tray_);
}

std::shared_ptr<Tray> FakeApplication::tray(std::string_view id) const { return fake_tray(id); }

std::shared_ptr<FakeTray> FakeApplication::fake_tray(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return tray_ && tray_->id() == id ? tray_ : nullptr;
}

void FakeApplication::fail_tray_builds(std::string text) {
  std::lock_guard lock(mutex_);
  tray_failure_ = std::move(text);
}

std::optional<int> FakeApplication::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

void FakeApplication::end_loop() {
  std::lock_guard lock(mutex_);
  loop_ended_ = true;
}

void FakeApplication::set_data_dir(std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  data_dir_ = std::move(path);
}

}  // namespace varno::shell::fakes
