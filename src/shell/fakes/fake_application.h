#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/application.h"
#include "shell/fakes/fake_link_opener.h"
#include "shell/fakes/fake_notifier.h"
#include "shell/fakes/fake_tray.h"
#include "shell/fakes/fake_window.h"

namespace varno::shell::fakes {

// The application without a screen or an event loop: posted work runs at once on the posting thread, so
// every thread counts as the main thread until the loop ends (exit() or end_loop()). Windows are
// FakeWindows, the icon a FakeTray and the notifier a FakeNotifier.
class FakeApplication final : public Application {
 public:
  explicit FakeApplication(AppInfo info = {"Varno", "0.4.2", "app.tamsel.desktop"});

  const AppInfo& info() const override { return info_; }
  bool on_main_thread() const override;
  // Runs `work` at once; false (and nothing runs) once the loop has ended.
  bool post(std::function<void()> work) override;
  // Keeps `rest` until finish_setup() runs it: nothing is ever drawn here.
  void finish_setup_after_drawing(std::function<Result<void>()> rest) override;
  // Records the code and ends the loop.
  void exit(int code) override;
  Result<std::filesystem::path> data_dir() const override;
  Result<std::shared_ptr<Window>> build_window(WindowAttributes attributes) override;
  std::shared_ptr<Window> window(std::string_view label) const override;
  Result<std::shared_ptr<Tray>> build_tray(TrayAttributes attributes) override;
  std::shared_ptr<Tray> tray(std::string_view id) const override;
  DesktopNotifier& notifier() override { return notifier_; }
  LinkOpener& opener() override { return opener_; }

  // --- Set-up and inspection.
  // A window that exists without a build call (builds() does not list it).
  std::shared_ptr<FakeWindow> add_window(WindowAttributes attributes);
  std::shared_ptr<FakeWindow> fake_window(std::string_view label) const;
  // The attributes of every successful build_window call, in order.
  std::vector<WindowAttributes> builds() const;
  // Later builds fail with `text` until allow_builds().
  void fail_builds(std::string text);
  void allow_builds();

  std::shared_ptr<FakeTray> fake_tray(std::string_view id) const;
  // Later tray builds fail with `text`.
  void fail_tray_builds(std::string text);
  FakeNotifier& fake_notifier() { return notifier_; }

  // Runs the rest of the set-up that waits for drawing, in the order it was left, and gives the first error;
  // success when nothing waits.
  Result<void> finish_setup();
  // Whether some of the set-up waits for drawing.
  bool setup_waits() const;

  std::optional<int> exit_code() const;
  // As when the event loop has ended: posts are refused and call() fails with kLoopGone.
  void end_loop();

  // Without one, data_dir() fails.
  void set_data_dir(std::filesystem::path path);
  FakeLinkOpener& fake_opener() { return opener_; }

 private:
  // Open windows by label; shared with the windows, which may outlive the application.
  struct Windows {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> by_label;
  };

  std::shared_ptr<FakeWindow> make_window(WindowAttributes attributes);  // caller holds windows_->mutex

  AppInfo info_;
  FakeLinkOpener opener_;
  FakeNotifier notifier_;
  std::shared_ptr<Windows> windows_ = std::make_shared<Windows>();

  mutable std::mutex mutex_;
  std::vector<WindowAttributes> builds_;
  std::optional<std::string> build_failure_;
  std::shared_ptr<FakeTray> tray_;
  std::optional<std::string> tray_failure_;
  std::optional<int> exit_code_;
  bool loop_ended_ = false;
  std::vector<std::function<Result<void>()>> setup_rest_;
  std::optional<std::filesystem::path> data_dir_;
};

}  // namespace varno::shell::fakes
