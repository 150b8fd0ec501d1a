#pragma once

// The program's windows: the main window's attributes and rules, the rules the
// local windows share, close-to-tray and the one routine that reveals the program.

#include <string>
#include <string_view>
#include <vector>

#include "common/program_views.h"
#include "shell/application.h"
#include "shell/runtime/task.h"
#include "url/url.h"

namespace varno::app {

// True for the addresses the embedded pages are served from: the app scheme, or http(s) on the local asset
// host whatever the port.
bool is_app_origin(std::string_view url);

// The main window's navigation rule: the service origin stays; other web and mail links go to the system's
// handler unless they may be a frame's load; everything is refused but the service origin.
bool on_main_navigation(shell::Application& app, const url::Origin& service, const shell::Navigation& navigation);
// The main window's new-window rule: web and mail links go to the system's handler; no window is opened.
void on_main_new_window(shell::Application& app, const std::string& url);
// The new-window rule of the local windows: nothing is opened.
void deny_new_window(const std::string& url);

// The dark frame: caption #121212, caption text #F5F5F5, border #262626.
void style_window_frame(shell::Window& window);
// Turns the window's close requests into hiding it.
void hide_on_close(const std::shared_ptr<shell::Window>& window);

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
