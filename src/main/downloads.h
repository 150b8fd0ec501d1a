#pragma once

// What the user hears of the main window's downloads.

#include <string_view>

#include "shell/application.h"

namespace varno::app {

inline constexpr const char* kDownloadComplete = "Download complete";
inline constexpr const char* kDownloadFailed = "Download failed";
inline constexpr std::string_view kCouldNotOpen = "Could not open ";  // and the file's name

// A desktop notification named after the file; a click on that of a complete download opens the file with
// the system's opener, or where nothing opens its type shows it in its folder, and when neither can be done
// (the file has gone) a notification says so. Any thread; the notification is shown from a task, so the main thread never waits
// for the desktop.
void on_main_download_ended(shell::Application& app, const shell::DownloadEnd& end);

}  // namespace varno::app
