#pragma once

#include <string>
#include <string_view>

#include "shell/application.h"

namespace varno::delivery {

inline constexpr std::string_view kConnected = "Notifications connected";

// The one writer of the status line: stores the text, clears the unread count unless the text says the
// notifications are connected, and refreshes the tray. Any thread; does nothing before set-up made
// Settings.
void set_connection_status(shell::Application& app, std::string text);

}  // namespace varno::delivery
