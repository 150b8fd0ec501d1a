#pragma once

// The seven commands of the setup and settings pages: which window may send each, and where it runs.

#include <string_view>

#include "common/result.h"
#include "shell/commands.h"
#include "shell/window.h"

namespace varno::app {

inline constexpr std::string_view kOnlyInSettings = "This action is only available in desktop settings";
inline constexpr std::string_view kCannotVerifySettings = "Cannot verify settings window";
inline constexpr std::string_view kOnlyInSetup = "This action is only available in desktop setup";
inline constexpr std::string_view kCannotVerifySetup = "Cannot verify setup window";

// Admits the settings window showing a local page; its address is read only once the label matched.
Result<void> require_settings_window(shell::Window& window);

// Admits the setup window showing a local page; its address is read first, whatever the label.
Result<void> require_setup_window(shell::Window& window);

// The application's command handler: takes the seven page commands, by their exact names, and leaves every
// other name to the layer. The arguments are read before the window guard, so a bad argument is reported as
// such from any window. Five commands are answered before it returns; save_desktop_settings and
// desktop_action are answered by a task on the runtime when their work ends.
bool invoke_handler(shell::CommandRequest& request);

}  // namespace varno::app
