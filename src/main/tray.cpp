#include "main/tray.h"

#include "preferences/settings.h"

namespace varno::app {

TrayTexts tray_texts(const std::string& status, std::optional<std::uint64_t> unread, bool alerts_paused,
                     bool update_ready) {
  const std::string suffix = alerts_paused ? " · Alerts paused" : "";
  return {
      .settings = update_ready ? "Desktop settings · Update ready" : "Desktop settings",
      .connection = status + suffix,
      .unread = "Unread notifications: " + (unread ? std::to_string(*unread) : std::string("unavailable")),
      .tooltip = "Varno · " + status + suffix,
  };
}

void refresh_tray(shell::Application& app) {
  auto settings = app.state().find<preferences::Settings>();
  if (!settings) return;
  // The menu items and the icon that show tray_texts() arrive with the notification-area icon; until then
  // there is nothing to update.
}

}  // namespace varno::app
