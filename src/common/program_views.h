#pragma once

#include <string_view>

namespace varno {

// The labels of the program's three windows.
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kSetupWindow = "onboarding";
inline constexpr std::string_view kSettingsWindow = "settings";

// Where the program's state shows: the windows' text size, the settings page, the tray, and the window that
// comes forward. Set-up registers the program's implementation as shared state; modules that change what
// these show reach it there, without depending on the windows themselves.
class ProgramViews {
 public:
  virtual ~ProgramViews() = default;
  // Gives the main and setup windows the current account's text size.
  virtual void apply_zoom_to_windows() = 0;
  // Reloads the settings window's page when that window exists.
  virtual void reload_settings_page() = 0;
  virtual void refresh_tray() = 0;
  // Brings the setup window forward while a setup is pending, otherwise the main window.
  virtual void show_primary_window() = 0;
};

}  // namespace varno
