#pragma once

// The notification-area icon and menu.

#include <cstdint>
#include <optional>
#include <string>

#include "shell/application.h"

namespace varno::app {

// What the menu and the tooltip say for one state of the program.
struct TrayTexts {
  std::string settings;    // the "Desktop settings" item
  std::string connection;  // the status item
  std::string unread;      // the unread item
  std::string tooltip;
};

TrayTexts tray_texts(const std::string& status, std::optional<std::uint64_t> unread, bool alerts_paused,
                     bool update_ready);

// Shows the current status, unread count and alerts-paused state in the menu and the tooltip.
void refresh_tray(shell::Application& app);

}  // namespace varno::app
