#pragma once

#include <filesystem>
#include <string_view>

#include "shell/result.h"

namespace varno::shell {

// Hands links to the desktop.
class LinkOpener {
 public:
  virtual ~LinkOpener() = default;

  // Opens `uri` with the system's default handler for its scheme (http, https, mailto, ...).
  virtual Result<void> open(std::string_view uri) = 0;
  // Opens the desktop's notification settings; fails where the desktop has no settings program for them.
  virtual Result<void> open_notification_settings() = 0;
  // Shows `file` in its folder: selected by the file manager that owns org.freedesktop.FileManager1 on the
  // session bus, else the folder opened with the desktop's default handler for folders. Blocks for a few
  // seconds at most.
  virtual Result<void> show_in_folder(const std::filesystem::path& file) = 0;
};

}  // namespace varno::shell
