#pragma once

// Desktop notifications: a title, a body and the program's icon, with a handler for a click.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace varno::shell {

// The one failure text of show(), whatever went wrong.
inline constexpr std::string_view kNotificationFailed = "The desktop could not display a notification";

// Runs on the main thread when the user clicks the notification.
using NotificationClickHandler = std::function<void()>;

class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;

  // Shows one notification and returns once the desktop took it or refused it, or after a short wait for an
  // answer that does not come, which counts as taken; any thread. Title and body are plain text. The click
  // handler is kept until the notification is clicked (it then runs once) or closed, and released then; a failed
  // show releases it at once. An answer that comes after the wait still brings the click, for as long as the
  // session bus waits for an answer; the handler is released when none came by then.
  virtual Result<void> show(const std::string& title, const std::string& body, const std::filesystem::path& icon,
                            NotificationClickHandler on_click) = 0;
};

}  // namespace varno::shell
