#pragma once

// The desktop application on GTK 3 and WebKitGTK. Internal to the layer: only its .cpp files include this.

#include <webkit2/webkit2.h>

#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/bridge/command_bridge.h"
#include "shell/desktop.h"

namespace varno::shell::dbus {
class StatusNotifierItem;
class FreedesktopNotifier;
}  // namespace varno::shell::dbus

namespace varno::shell::gtk {

class WebviewWindow;
class WebSession;

class DesktopApp final : public DesktopApplication {
 public:
  DesktopApp(context::AppContext context, CommandHandler handler, ApplicationBuilder::SetupHook setup);
  ~DesktopApp() override;

  // Once the toolkit is initialised: the default window icon and the program's name for the desktop.
  void toolkit_ready();

  const AppInfo& info() const override { return info_; }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  bool post(std::function<void()> work) override;
  void finish_setup_after_drawing(std::function<Result<void>()> rest) override;
  void exit(int code) override;
  Result<std::filesystem::path> data_dir() const override;
  Result<std::shared_ptr<Window>> build_window(WindowAttributes attributes) override;
  std::shared_ptr<Window> window(std::string_view label) const override;
  Result<std::shared_ptr<Tray>> build_tray(TrayAttributes attributes) override;
  std::shared_ptr<Tray> tray(std::string_view id) const override;
  DesktopNotifier& notifier() override;
  LinkOpener& opener() override { return *opener_; }
  int run() override;

  // --- For the toolkit glue, on the main thread.
  // Holds the first failure and ends the loop; run() throws it.
  void fail(std::exception_ptr failure);
  void forget_window(const std::string& label);
  std::shared_ptr<WebviewWindow> find(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  CommandBridge& bridge() { return bridge_; }
  const context::AppContext& context() const { return context_; }
  void use_mock_capture_devices() { mock_capture_devices_ = true; }
  bool mock_capture_devices() const { return mock_capture_devices_; }

 private:
  static gboolean drain(gpointer self);
  static gboolean run_setup(gpointer self);
  // Runs one step of the set-up; its error becomes the fatal failure of a failed set-up.
  void run_setup_step(const std::function<Result<void>()>& step);
  Result<WebSession*> session();
  // Runs one of the program's event handlers; an exception escaping it becomes the fatal failure.
  void run_handler(const std::function<void()>& handler);

  context::AppContext context_;
  AppInfo info_;
  ApplicationBuilder::SetupHook setup_;
  std::unique_ptr<PlatformCommands> queries_;
  CommandBridge bridge_;
  std::unique_ptr<LinkOpener> opener_;
  const std::thread::id main_thread_ = std::this_thread::get_id();
  GMainLoop* loop_ = nullptr;
  std::unique_ptr<WebSession> session_;  // made with the first window

  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool drain_scheduled_ = false;
  bool loop_ended_ = false;
  bool mock_capture_devices_ = false;

  std::mutex exit_mutex_;
  std::optional<int> exit_code_;

  std::exception_ptr failure_;  // main thread only

  std::unique_ptr<dbus::FreedesktopNotifier> notifier_;
  mutable std::mutex tray_mutex_;
  std::shared_ptr<dbus::StatusNotifierItem> tray_;

  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<WebviewWindow>, std::less<>> windows_;
};

// The built-in window and webview queries.
std::unique_ptr<PlatformCommands> make_window_queries(DesktopApp& app);

// Runs a signal handler's body; an exception escaping it becomes the application's fatal failure.
template <class R, class Body>
R guarded(DesktopApp& app, R fallback, Body&& body) {
  try {
    return body();
  } catch (...) {
    app.fail(std::current_exception());
    return fallback;
  }
}

}  // namespace varno::shell::gtk
