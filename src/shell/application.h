#pragma once

// The application handle that the program's modules use: the main thread's event loop, shared state,
// windows, the notification-area icon, desktop notifications, the link opener and exit. The desktop layer
// (desktop.h) and the fakes (fakes/) implement it.

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "shell/desktop_notifier.h"
#include "shell/link_opener.h"
#include "shell/result.h"
#include "shell/state_registry.h"
#include "shell/tray.h"
#include "shell/window.h"

namespace varno::shell {

// What the application says about itself, from the compiled-in context.
struct AppInfo {
  std::string name;        // "Varno"
  std::string version;     // "0.4.2"
  std::string identifier;  // "app.tamsel.desktop"
};

inline constexpr std::string_view kLoopGone = "The application is shutting down";

namespace detail {
template <class T>
struct CallResult {
  using type = Result<T>;
};
template <class T>
struct CallResult<Result<T>> {
  using type = Result<T>;
};
}  // namespace detail

class Application {
 public:
  virtual ~Application() = default;

  virtual const AppInfo& info() const = 0;

  // Type-keyed shared state records.
  StateRegistry& state() { return state_; }

  // --- The main thread, which runs the event loop.
  virtual bool on_main_thread() const = 0;

  // Queues `work` for the main thread and returns at once; false when the loop has ended (the work is
  // dropped). Posted work runs in the order of the calls.
  virtual bool post(std::function<void()> work) = 0;

  // Runs `work` on the main thread and waits for its result: at once when called there. Work returning a
  // Result<T> gives that Result<T>; other work gives Result<its value>. Fails with kLoopGone when the loop
  // ended before the work ran. An exception thrown by `work` reaches the caller.
  template <class F>
  auto call(F&& work) -> typename detail::CallResult<std::invoke_result_t<F&>>::type;

  // For the set-up hook, on the main thread: runs `rest` on the main thread once the loop has put the windows
  // shown so far on the screen, so that work which waits (on the session bus, say) does not hold up their
  // first appearance. An error from `rest` ends the program as an error of the set-up does.
  virtual void finish_setup_after_drawing(std::function<Result<void>()> rest) = 0;

  // Ends the event loop; the process then exits with `code`. Any thread.
  virtual void exit(int code) = 0;

  // The application's data folder: the per-user data folder ($XDG_DATA_HOME, else ~/.local/share) joined
  // with the identifier. Only resolved; creating it is the caller's business.
  virtual Result<std::filesystem::path> data_dir() const = 0;

  // --- Windows, by their unique label. Any thread.
  virtual Result<std::shared_ptr<Window>> build_window(WindowAttributes attributes) = 0;
  // Null when no window of that label exists.
  virtual std::shared_ptr<Window> window(std::string_view label) const = 0;

  // --- The notification-area icon: one per application. Any thread.
  virtual Result<std::shared_ptr<Tray>> build_tray(TrayAttributes attributes) = 0;
  // Null when no icon of that id exists.
  virtual std::shared_ptr<Tray> tray(std::string_view id) const = 0;

  virtual DesktopNotifier& notifier() = 0;

  virtual LinkOpener& opener() = 0;

 private:
  StateRegistry state_;
};

template <class F>
auto Application::call(F&& work) -> typename detail::CallResult<std::invoke_result_t<F&>>::type {
  using Value = std::invoke_result_t<F&>;
  using Out = typename detail::CallResult<Value>::type;
  if (on_main_thread()) {
    if constexpr (std::is_void_v<Value>) {
      work();
      return Out{};
    } else {
      return Out(work());
    }
  }
  // Only the posted work holds the task: dropped unrun, it breaks the promise and wakes the waiter.
  auto task = std::make_shared<std::packaged_task<Value()>>(std::forward<F>(work));
  auto done = task->get_future();
  if (!post([task = std::move(task)] { (*task)(); })) return Error{std::string(kLoopGone)};
  try {
    if constexpr (std::is_void_v<Value>) {
      done.get();
      return Out{};
    } else {
      return Out(done.get());
    }
  } catch (const std::future_error&) {
    return Error{std::string(kLoopGone)};
  }
}

}  // namespace varno::shell
