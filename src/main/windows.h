#pragma once

// The program's windows: the main window's attributes, the settings window and the one routine that
// reveals the program. The rules the windows share are in window_rules.h.

#include <string>
#include <vector>

#include "common/program_views.h"
#include "shell/application.h"
#include "shell/runtime/task.h"
#include "url/url.h"
#include "window_rules/window_rules.h"

namespace varno::app {

shell::WindowAttributes main_window_attributes(shell::Application& app, const url::Origin& service,
                                               std::string start_url);

// Brings the setup window forward while a setup is pending, otherwise the main window; never fails.
void show_primary_window(shell::Application& app);

// The tray's "Desktop settings": shows the settings window, building it when there is none; failures become
// the status text.
shell::Task<void> open_settings_window(shell::Application& app);

// A second launch only reveals the program; its arguments and working directory are not read.
void on_second_instance(shell::Application& app, const std::vector<std::string>& arguments,
                        const std::string& working_directory);

}  // namespace varno::app
