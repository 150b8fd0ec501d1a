#pragma once

// The notification-area icon and its menu.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "context/rgba_image.h"
#include "shell/application.h"
#include "shell/runtime/task.h"
#include "window_rules/tray_items.h"

namespace varno::app {

inline constexpr std::string_view kTrayId = "varno";

// Builds the icon with its eleven items and registers StartupItem and TrayItems (a set-up step).
shell::Result<void> build_tray(shell::Application& app);

void on_tray_menu_event(shell::Application& app, const std::shared_ptr<shell::TrayMenuItem>& startup,
                        const std::string& id);
void on_notification_icon_event(shell::Application& app, const shell::TrayIconEvent& event);

// What the menu and the tooltip say for one state of the program.
struct TrayTexts {
  std::string settings;    // the "Desktop settings" item
  std::string connection;  // the status item
  std::string unread;      // the unread item
  std::string tooltip;
};
TrayTexts tray_texts(const std::string& status, std::optional<std::uint64_t> unread, bool alerts_paused,
                     bool update_ready);

// Paints the unread dot (#8BD3A8) into the lower right corner of the image.
void paint_unread_dot(context::RgbaImage& image);

// Shows the current status, unread count and alerts-paused state in the menu, the tooltip and the icon.
void refresh_tray(shell::Application& app);

// Refreshes the tray 30 seconds after it starts and then 30 seconds after each refresh; never ends.
shell::Task<void> tray_refresh_loop(shell::Application& app);

}  // namespace varno::app
