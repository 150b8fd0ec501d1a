/*
 * Describes the main window and brings the program's windows to the front. The tray, a second
 * launch and a finished setup all come through show_primary_window, which picks the setup or the
 * main window. The settings window is made on first demand and reused while it exists.
 */
#include "main/windows.h"

#include "delivery/connection_status.h"
#include "main/downloads.h"
#include "onboarding/onboarding.h"

namespace varno::app {
namespace {

// Show, unminimize and focus, each result ignored.
void reveal(shell::Window& window) {
  (void)window.show();
  (void)window.unminimize();
  (void)window.focus();
}

}  // namespace

// The window starts hidden, so something must show it later, as show_primary_window does. The
// navigation and permission rules each hold their own copy of service and do not depend on the
// caller's object. The download handler holds a reference to app, which must outlive the window.
shell::WindowAttributes main_window_attributes(shell::Application& app, const url::Origin& service,
                                               std::string start_url) {
  return {
      .label = std::string(kMainWindow),
      .title = "Varno",
      .content = shell::ExternalUrl{std::move(start_url)},
      .inner_size = {1280, 850},
      .min_inner_size = shell::Size{850, 600},
      .placement = shell::Placement::system_default,
      .visible = false,
      .dark_theme = true,
      .background = kWindowBackground,
      .zoom_keys = true,
      .browser_keys = true,
      .recover_page = true,
      .navigation_rule = [service](const shell::Navigation& n) { return on_main_navigation(service, n); },
      .new_window_rule = on_main_new_window,
      .download_handler = [&app](const shell::DownloadEnd& end) { on_main_download_ended(app, end); },
      .permission_rule = [service](const shell::PermissionRequest& r) { return main_permission_question(service, r); },
  };
}

void show_primary_window(shell::Application& app) {
  // The flag first: a pending setup whose window has gone reveals the main window.
  auto onboarding = app.state().find<onboarding::Onboarding>();
  // A program state without Onboarding counts as no pending setup.
  if (onboarding && onboarding->setup_pending.get()) {
    if (auto setup = app.window(kSetupWindow)) {
      reveal(*setup);
      return;
    }
  }
  // Without a main window the call does nothing.
  if (auto main = app.window(kMainWindow)) reveal(*main);
}

shell::Task<void> open_settings_window(shell::Application& app) {
  if (auto existing = app.window(kSettingsWindow)) {
    // Only a failed show matters to the user and becomes the status text; restoring and focusing
    // are extras whose results are dropped.
    if (auto shown = existing->show(); !shown) {
      delivery::set_connection_status(app, shown.error());
      co_return;
    }
    (void)existing->unminimize();
    (void)existing->focus();
    // Returning here keeps a second settings window from being built under the same label.
    co_return;
  }
  auto built = build_local_window(app, {.label = kSettingsWindow,
                                        .title = "Varno desktop settings",
                                        .page = "settings.html",
                                        .inner_size = {760, 850},
                                        .min_inner_size = {560, 600}});
  if (!built) {
    delivery::set_connection_status(app, built.error());
    co_return;
  }
  if (auto shown = (*built)->show(); !shown) delivery::set_connection_status(app, shown.error());
}

void on_second_instance(shell::Application& app, const std::vector<std::string>&, const std::string&) {
  show_primary_window(app);
}

}  // namespace varno::app
