#pragma once

// Desktop notifications and what a click on one does.

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "shell/application.h"
#include "shell/runtime/task.h"

namespace varno::delivery {

// The image of every notification: notification-icon.png in the data folder, written at every start.
struct NotificationIcon {
  std::filesystem::path path;
};

// Where a click on a delivery notification leads, and the session under which that still holds.
struct ToastTarget {
  std::string link;            // on the service origin
  std::string audience;        // of the batch the notification came in
  std::string session_cookie;  // the session cookie header it was received with
};

// Shows one notification with the program's icon; a click brings the program forward, after opening the
// target's link in the main window when the same account and session are still there. Any thread.
Result<void> show_desktop_notification(shell::Application& app, const std::string& title, const std::string& body,
                                       std::optional<ToastTarget> target);

// The click task.
shell::Task<void> navigate_main_if_same_session(shell::Application& app, std::optional<ToastTarget> target);

}  // namespace varno::delivery
