#include "main/setup.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "common/atomic_file.h"
#include "context/embedded_images.h"
#include "delivery/supervisor.h"
#include "delivery/toasts.h"
#include "main/service_origin.h"
#include "main/tray.h"
#include "main/views.h"
#include "main/windows.h"
#include "onboarding/onboarding.h"
#include "onboarding/setup_window.h"
#include "preferences/machine_policies.h"
#include "preferences/settings.h"
#include "preferences/start_at_sign_in.h"
#include "shell/runtime/runtime.h"
#include "window_rules/text_size.h"

namespace varno::app {
namespace {

namespace fs = std::filesystem;

shell::Error system_error(const std::error_code& error) { return shell::Error{error.message()}; }

// Create or truncate, then write all of `bytes`. Closed on exec: the main window's web engine may be starting
// processes meanwhile.
shell::Result<void> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return system_error(std::error_code(errno, std::generic_category()));
  const bool written = write_all(fd, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  const int write_error = errno;
  const bool closed = ::close(fd) == 0;
  if (written && closed) return {};
  return system_error(std::error_code(written ? errno : write_error, std::generic_category()));
}

// The data folder is the user's business alone, so it is made 0700; missing parents are made as usual and
// a folder that exists keeps its mode.
std::error_code make_data_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder.parent_path(), error);
  if (error) return error;
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  const int mkdir_error = errno;
  if (mkdir_error == EEXIST && fs::is_directory(folder, error)) return {};
  return std::error_code(mkdir_error, std::generic_category());
}

// What start-up freed stays in the allocator's arena, which every thread shares, until it is given back to the
// system once the update loop's first pass has ended. That pass comes 30 s after the tasks start, when the main
// window's page has loaded and the stream has connected; when it checks, start-up ends with the check and its
// download, however long they take.
void return_start_up_memory() { malloc_trim(0); }

// The toasts' image, rewritten at every start.
fs::path notification_icon_path(const fs::path& data_folder) { return data_folder / "notification-icon.png"; }

// The toasts' image file, the notification-area icon and its menu, then the background tasks.
shell::Result<void> start_tray_and_tasks(shell::Application& app, const std::shared_ptr<shell::Window>& main,
                                         const url::Url& service_url, const fs::path& data_folder) {
  if (auto written = write_file(notification_icon_path(data_folder), context::app_icon_png()); !written) {
    return written;
  }
  if (auto tray = build_tray(app); !tray) return tray;
  auto& runtime = app.state().get<shell::Runtime>();
  delivery::SessionReports reports{.changed = onboarding::on_session_changed,
                                   .reset = onboarding::reset_onboarding_session};
  runtime.spawn(delivery::run_notification_delivery(app, main, service_url, data_folder, std::move(reports)));
  runtime.spawn(updates::auto_update_loop(app, updates::steady_update_clock(), return_start_up_memory));
  runtime.spawn(tray_refresh_loop(app));
  return {};
}

}  // namespace

shell::Result<void> setup_app(shell::Application& app, const SetupInputs& inputs) {
  // The service origin.
  auto service = check_service_origin(inputs.origin_text, inputs.allow_local_http);
  if (!service) return shell::Error{service.error()};

  // The data folder, with every missing parent.
  auto data_dir = app.data_dir();
  if (!data_dir) return shell::Error{data_dir.error()};
  if (const auto error = make_data_folder(*data_dir)) return system_error(error);

  // The toasts' image: its file is written with the tray, after the first drawing.
  app.state().manage(
      std::make_shared<delivery::NotificationIcon>(delivery::NotificationIcon{notification_icon_path(*data_dir)}));

  // Every account's preferences and the machine policies.
  auto accounts = preferences::load_preferences(*data_dir);
  if (!accounts) return shell::Error{accounts.error()};
  const auto policies = preferences::read_machine_policies(inputs.policy_file);
  auto settings = std::make_shared<preferences::Settings>(*data_dir / preferences::preferences_file_name,
                                                          std::move(accounts).value(), policies);
  app.state().manage(settings);
  app.state().manage<ProgramViews>(std::make_shared<DesktopViews>(app));

  app.state().manage(std::make_shared<updates::Updates>(inputs.update_source));

  // The accounts that finished the setup.
  auto completed = onboarding::load_onboarding(*data_dir);
  if (!completed) return shell::Error{completed.error()};
  app.state().manage(std::make_shared<onboarding::Onboarding>(*data_dir, std::move(completed).value()));

  // A start-at-sign-in policy is applied at every start; when it is off, a launch at sign-in ends here.
  if (const auto policy = settings->start_at_sign_in_policy) {
    auto& registrar = app.state().get<preferences::StartAtSignInRegistrar>();
    if (auto applied = preferences::apply_start_at_sign_in(*settings, registrar, *policy); !applied) {
      return shell::Error{applied.error()};
    }
    if (auto marked = preferences::write_autostart_marker(*data_dir); !marked) return marked;
    if (!*policy && preferences::launched_to_tray(inputs.arguments)) {
      app.exit(0);
      return {};
    }
  }

  // A launch at sign-in starts hidden once a start-at-sign-in choice has been applied.
  const bool hidden_start =
      preferences::autostart_marker_exists(*data_dir) && preferences::launched_to_tray(inputs.arguments);

  // The main window on the service's sign-in page.
  auto start_url = url::join(service->url, "sign-in");
  if (!start_url) return shell::Error{"The sign-in address cannot be formed"};
  auto main = app.build_window(main_window_attributes(app, service->origin, start_url->href));
  if (!main) return shell::Error{main.error()};
  style_window_frame(**main);
  if (!hidden_start) {
    if (auto shown = (*main)->show(); !shown) return shown;
  }
  if (auto attached = attach_zoom_handlers(app, *main); !attached) return attached;
  hide_on_close(*main);

  // The notification-area icon and the background tasks wait on the session bus and the network: a shown
  // window goes on the screen first, a hidden start brings the icon up at once.
  auto rest = [&app, window = *main, service_url = service->url, data_folder = *data_dir]() -> shell::Result<void> {
    return start_tray_and_tasks(app, window, service_url, data_folder);
  };
  if (hidden_start) return rest();
  app.finish_setup_after_drawing(std::move(rest));
  return {};
}

}  // namespace varno::app
