#pragma once

#include "preferences/settings.h"
#include "shell/application.h"

namespace varno::app {

// Where the current account's preferences show: the text size of the main and setup windows, the settings
// page and the tray.
class ProgramViews final : public preferences::PreferenceViews {
 public:
  explicit ProgramViews(shell::Application& app) : app_(app) {}

  void apply_zoom_to_windows() override;
  void reload_settings_page() override;
  void refresh_tray() override;

 private:
  shell::Application& app_;
};

}  // namespace varno::app
