#include "main/views.h"

#include "main/tray.h"
#include "main/windows.h"

namespace varno::app {

void ProgramViews::apply_zoom_to_windows() {
  const double zoom = preferences::current_account_preferences(app_.state().get<preferences::Settings>()).zoom;
  for (auto label : {kMainWindow, kSetupWindow}) {
    if (auto window = app_.window(label)) (void)window->set_zoom(zoom);
  }
}

void ProgramViews::reload_settings_page() {
  if (auto window = app_.window(kSettingsWindow)) (void)window->reload();
}

void ProgramViews::refresh_tray() { app::refresh_tray(app_); }

}  // namespace varno::app
