/*
 * Forwards view requests to the desktop's windows and tray. Windows that do not exist are skipped,
 * and failures to zoom or reload are ignored.
 */
#include "main/views.h"

#include "main/tray.h"
#include "main/windows.h"
#include "preferences/settings.h"

namespace varno::app {

void DesktopViews::apply_zoom_to_windows() {
  const double zoom = preferences::current_account_preferences(app_.state().get<preferences::Settings>()).zoom;
  // The settings window is not zoomed here.
  for (auto label : {kMainWindow, kSetupWindow}) {
    if (auto window = app_.window(label)) (void)window->set_zoom(zoom);
  }
}

void DesktopViews::reload_settings_page() {
  if (auto window = app_.window(kSettingsWindow)) (void)window->reload();
}

void DesktopViews::refresh_tray() { app::refresh_tray(app_); }

void DesktopViews::show_primary_window() { app::show_primary_window(app_); }

}  // namespace varno::app
