/*
 * Publishes the delivery status in the settings, then has the tray refreshed.
 */
#include "delivery/connection_status.h"

#include "preferences/settings.h"

namespace varno::delivery {

void set_connection_status(shell::Application& app, std::string text) {
  auto settings = app.state().find<preferences::Settings>();
  if (!settings) return;
  // Compared before the text is moved away, since the unread count depends on it.
  const bool connected = text == kConnected;
  settings->status_text.set(std::move(text));
  if (!connected) settings->unread_count.set(std::nullopt);
  if (auto views = app.state().find<ProgramViews>()) views->refresh_tray();
}

}  // namespace varno::delivery
