/*
 * Runs the GTK main loop of the application and owns what lives on it: windows, tray, notifier and
 * web session. ApplicationBuilder::build makes the one DesktopApp of the process and starts GTK;
 * run() then queues the set-up hook and enters the loop. Work reaches the main thread through
 * post(), whose queue drain() empties from an idle source. Exceptions caught by guarded() go to
 * fail(), which keeps the first and quits the loop, so that run() can throw it once leftover work
 * is dropped. Separate mutexes guard the queue, the exit code, the windows and the tray.
 */
#include "shell/gtk/desktop_app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include "context/semver.h"
#include "shell/dbus/bus_support.h"
#include "shell/dbus/notifications.h"
#include "shell/dbus/status_notifier_item.h"
#include "shell/gtk/application_identity.h"
#include "shell/gtk/web_session.h"
#include "shell/gtk/tray_popup.h"
#include "shell/gtk/webview_window.h"
#include "shell/messages.h"
#include "shell/tray_checks.h"
#include "shell/xdg_dirs.h"

namespace varno::shell {
namespace gtk {
namespace {

// How long an ending program waits for the session bus to take what it has queued.
constexpr std::chrono::milliseconds kBusFlushCap{1000};

AppInfo info_of(const context::AppContext& context) {
  return AppInfo{.name = context.package.name,
                 .version = context::to_string(context.package.version),
                 .identifier = context.config.identifier};
}

std::string describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an unknown failure";
  }
}

}  // namespace

// Members are initialised in the order the header declares them. info_ reads context_, not the
// moved-from parameter, and bridge_ takes queries_ by reference, so context_ must stay declared
// before info_ and queries_ before bridge_.
DesktopApp::DesktopApp(context::AppContext context, CommandHandler handler, ApplicationBuilder::SetupHook setup)
    : context_(std::move(context)),
      info_(info_of(context_)),
      setup_(std::move(setup)),
      queries_(make_window_queries(*this)),
      bridge_(*this, context_.policy, std::move(handler), *queries_),
      opener_(make_desktop_link_opener()),
      notifier_(std::make_unique<dbus::FreedesktopNotifier>(
          *this, [this](const std::function<void()>& handler) { run_handler(handler); })) {}

DesktopApp::~DesktopApp() {
  // The windows' signal handlers point at their C++ objects: close the windows while both exist.
  std::vector<std::shared_ptr<WebviewWindow>> open;
  {
    // The windows are copied out so that none is destroyed under the lock: forget_window() takes
    // the same mutex and erases from the map being walked.
    std::lock_guard lock(windows_mutex_);
    for (auto& [label, window] : windows_) open.push_back(window);
  }
  for (auto& window : open) window->destroy_now();
  tray_.reset();
  notifier_.reset();
  session_.reset();
  if (loop_) g_main_loop_unref(loop_);
}

void DesktopApp::toolkit_ready() {
  set_default_window_icon(context_.default_window_icon);
  loop_ = g_main_loop_new(nullptr, FALSE);
}

// Queues work for the main thread and schedules at most one drain at a time: three posts in a row
// add one idle source, which runs all three in order. Returns false once run() has left the loop,
// and the work is then not kept.
bool DesktopApp::post(std::function<void()> work) {
  std::lock_guard lock(queue_mutex_);
  if (loop_ended_) return false;
  queue_.push_back(std::move(work));
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &DesktopApp::drain, this, nullptr);
  }
  return true;
}

gboolean DesktopApp::drain(gpointer data) {
  auto* self = static_cast<DesktopApp*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self->queue_mutex_);
    // The batch is taken whole and run without the lock, so work may itself call post(). What it
    // posts goes into the emptied queue and schedules a fresh drain.
    batch.swap(self->queue_);
    self->drain_scheduled_ = false;
  }
  for (auto& work : batch) {
    if (self->failure_) break;  // the loop is ending: the rest is dropped with the batch
    guarded(*self, 0, [&] {
      work();
      return 0;
    });
  }
  return G_SOURCE_REMOVE;
}

void DesktopApp::exit(int code) {
  {
    std::lock_guard lock(exit_mutex_);
    // The first code wins: exit(3) followed by exit(0) makes run() return 3.
    if (!exit_code_) exit_code_ = code;
  }
  // Through the loop itself, so a request made just before the loop starts is not lost.
  if (loop_) {
    // The idle source holds its own reference to the loop, released when the source is destroyed,
    // so the callback never depends on loop_ still being held.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        g_main_loop_ref(loop_), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
  }
}

// Later failures are ignored, since they may only follow from the first. Before toolkit_ready()
// there is no loop to quit and the failure is just stored.
void DesktopApp::fail(std::exception_ptr failure) {
  if (!failure_) failure_ = failure;
  if (loop_) g_main_loop_quit(loop_);
}

void DesktopApp::run_setup_step(const std::function<Result<void>()>& step) {
  // An error result is thrown as a FatalError inside guarded(), so it takes the same way out as an
  // exception from the step: fail() stores it and run() throws it.
  guarded(*this, 0, [&] {
    Result<void> done = step();
    if (!done) throw FatalError("Failed to setup app: error encountered during setup hook: " + done.error());
    return 0;
  });
}

gboolean DesktopApp::run_setup(gpointer data) {
  auto* self = static_cast<DesktopApp*>(data);
  if (self->setup_) self->run_setup_step([self] { return self->setup_(*self); });
  return G_SOURCE_REMOVE;
}

void DesktopApp::finish_setup_after_drawing(std::function<Result<void>()> rest) {
  struct Rest {
    DesktopApp* app;
    std::function<Result<void>()> step;
  };
  // Below the toolkit's events and redraws: by the time it runs, the loop has sent the shown windows' map
  // requests to the display and drawn what was ready.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) {
        auto* rest = static_cast<Rest*>(data);
        // A set-up that has already failed must not go on with its second half. The Rest is freed
        // by the destroy callback whether or not its step ran.
        if (!rest->app->failure_) rest->app->run_setup_step(rest->step);
        return G_SOURCE_REMOVE;
      },
      new Rest{this, std::move(rest)}, [](gpointer data) { delete static_cast<Rest*>(data); });
}

int DesktopApp::run() {
  if (!on_main_thread()) throw FatalError("The event loop must run on the thread that built the application");
  // Ahead of everything else queued, so nothing of the program's runs before its set-up.
  g_idle_add_full(G_PRIORITY_HIGH, &DesktopApp::run_setup, this, nullptr);
  // An exit() made before toolkit_ready() finds no loop and only records its code, so this check
  // is what honours it. The loop is then not entered, and neither the set-up hook nor posted work
  // runs.
  bool exit_requested = false;
  {
    std::lock_guard lock(exit_mutex_);
    exit_requested = exit_code_.has_value();
  }
  // A session's logout (SIGTERM) and Ctrl+C (SIGINT) end the program as a quit from its menu does.
  const GSourceFunc quit_on_signal = [](gpointer self) -> gboolean {
    static_cast<DesktopApp*>(self)->exit(0);
    // The source stays installed, so a repeated signal is still handled here instead of killing
    // the process by default. Both sources carry `this` and are removed as soon as the loop
    // returns.
    return G_SOURCE_CONTINUE;
  };
  const guint on_term = g_unix_signal_add(SIGTERM, quit_on_signal, this);
  const guint on_interrupt = g_unix_signal_add(SIGINT, quit_on_signal, this);
  if (!exit_requested) g_main_loop_run(loop_);
  g_source_remove(on_term);
  g_source_remove(on_interrupt);

  // Work nobody will run any more is dropped, which wakes its waiters.
  std::deque<std::function<void()>> dropped;
  {
    // Setting the flag and emptying the queue under one lock leaves no gap: a concurrent post()
    // either lands in `dropped` or is refused.
    std::lock_guard lock(queue_mutex_);
    loop_ended_ = true;
    dropped.swap(queue_);
  }
  // Cleared outside the lock, because destroying a work item may run code that calls post(), which
  // would deadlock on queue_mutex_.
  dropped.clear();
  if (session_) session_->abandon_requests();
  // The answer to the call that quit (the tray menu's Event) is queued, not yet sent.
  dbus::flush_session_bus(kBusFlushCap);

  // A failure takes precedence over an exit code. A FatalError passes through unchanged; any other
  // exception becomes one with its text, so callers of run() have a single type to catch.
  if (failure_) {
    try {
      std::rethrow_exception(failure_);
    } catch (const FatalError&) {
      throw;
    } catch (...) {
      throw FatalError(describe(failure_));
    }
  }
  std::lock_guard lock(exit_mutex_);
  return exit_code_.value_or(0);
}

Result<std::filesystem::path> DesktopApp::data_dir() const {
  auto base = data_home();
  if (!base) return Error{base.error()};
  return *base / info_.identifier;
}

// Makes the web session on first use and keeps it for later windows. A failed creation stores
// nothing, so the next window tries again.
Result<WebSession*> DesktopApp::session() {
  if (!session_) {
    auto made = WebSession::create(*this);
    if (!made) return Error{made.error()};
    session_ = std::move(*made);
  }
  return session_.get();
}

Result<std::shared_ptr<Window>> DesktopApp::build_window(WindowAttributes attributes) {
  return call([&]() -> Result<std::shared_ptr<Window>> {
    {
      // The lock covers only the lookup. Held during creation, it would deadlock with anything
      // there that calls find() or window_labels(), as std::mutex is not recursive.
      std::lock_guard lock(windows_mutex_);
      if (windows_.contains(attributes.label)) return Error{window_exists_error(attributes.label)};
    }
    auto web = session();
    if (!web) return Error{web.error()};
    // Copied first, because the attributes are moved into the window and the map still needs the
    // label.
    const std::string label = attributes.label;
    auto window = WebviewWindow::create(*this, std::move(attributes), **web);
    std::lock_guard lock(windows_mutex_);
    windows_.emplace(label, window);
    return std::shared_ptr<Window>(window);
  });
}

std::shared_ptr<Window> DesktopApp::window(std::string_view label) const { return find(label); }

void DesktopApp::run_handler(const std::function<void()>& handler) {
  guarded(*this, 0, [&] {
    handler();
    return 0;
  });
}

// Attributes are checked before the work goes through call(), so invalid ones fail early. An
// application has one tray: a second build fails with kTrayExists whatever its id, and tray_ is
// set only after creation succeeds.
Result<std::shared_ptr<Tray>> DesktopApp::build_tray(TrayAttributes attributes) {
  if (Result<void> valid = check_tray_attributes(attributes); !valid) return Error{valid.error()};
  return call([&]() -> Result<std::shared_ptr<Tray>> {
    {
      std::lock_guard lock(tray_mutex_);
      if (tray_) return Error{std::string(kTrayExists)};
    }
    auto built = dbus::StatusNotifierItem::create(
        *this, [this](const std::function<void()>& handler) { run_handler(handler); }, info_.name,
        std::move(attributes), [title = info_.name](const TrayMenu& menu, TrayMenuChoice choose) {
          return std::make_unique<TrayPopup>(menu, title, std::move(choose));
        });
    if (!built) return Error{built.error()};
    std::lock_guard lock(tray_mutex_);
    tray_ = *built;
    return std::shared_ptr<Tray>(tray_);
  });
}

std::shared_ptr<Tray> DesktopApp::tray(std::string_view id) const {
  std::lock_guard lock(tray_mutex_);
  return tray_ && tray_->id() == id ? tray_ : nullptr;
}

DesktopNotifier& DesktopApp::notifier() { return *notifier_; }

std::shared_ptr<WebviewWindow> DesktopApp::find(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

std::vector<std::string> DesktopApp::window_labels() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

void DesktopApp::forget_window(const std::string& label) {
  std::shared_ptr<WebviewWindow> gone;  // released outside the lock
  // Locals are destroyed in reverse order, so this lock is released before `gone` lets go of the
  // window. Swapping the two declarations would run a last release under the mutex. An unknown
  // label changes nothing.
  std::lock_guard lock(windows_mutex_);
  if (auto found = windows_.find(label); found != windows_.end()) {
    gone = std::move(found->second);
    windows_.erase(found);
  }
}

}  // namespace gtk

ApplicationBuilder& ApplicationBuilder::plugin(PluginInit init) {
  plugins_.push_back(std::move(init));
  return *this;
}

ApplicationBuilder& ApplicationBuilder::command_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

ApplicationBuilder& ApplicationBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

ApplicationBuilder& ApplicationBuilder::mock_capture_devices() {
  mock_capture_devices_ = true;
  return *this;
}

Result<std::unique_ptr<DesktopApplication>> ApplicationBuilder::build(context::AppContext context) {
  static std::atomic<bool> built = false;
  // Counts attempts, not successes: after a build that failed, a second one in the same process is
  // refused too.
  if (built.exchange(true)) return Error{"The application has been built already"};

  auto app = std::make_unique<gtk::DesktopApp>(std::move(context), std::move(handler_), std::move(setup_));
  if (mock_capture_devices_) app->use_mock_capture_devices();
  // Plugins are initialised before GTK starts and before the loop exists, in the order they were
  // added; the first error ends the build.
  for (const PluginInit& init : plugins_) {
    if (Result<void> done = init(*app); !done) return Error{done.error()};
  }
  // Both names are set before gtk_init_check, since GTK derives its default window class from the
  // program name as it starts.
  g_set_prgname(app->info().identifier.c_str());
  g_set_application_name(app->info().name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return Error{"Cannot open the display"};
  gtk::name_accessible_application();
  app->toolkit_ready();
  return std::unique_ptr<DesktopApplication>(std::move(app));
}

}  // namespace varno::shell
