#pragma once

#include "common/program_views.h"
#include "shell/application.h"

namespace varno::app {

// The program's views on the desktop: the main and setup windows' text size, the settings page, the tray and
// the reveal routine.
class DesktopViews final : public ProgramViews {
 public:
  explicit DesktopViews(shell::Application& app) : app_(app) {}

  void apply_zoom_to_windows() override;
  void reload_settings_page() override;
  void refresh_tray() override;
  void show_primary_window() override;

 private:
  shell::Application& app_;
};

}  // namespace varno::app
