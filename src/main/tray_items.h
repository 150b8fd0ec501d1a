#pragma once

// The tray's menu items that others change after set-up, registered as shared state.

#include <memory>

#include "shell/tray.h"

namespace varno::app {

// The menu items whose text or enabled state the refresh changes.
struct TrayItems {
  std::shared_ptr<shell::TrayMenuItem> settings;
  std::shared_ptr<shell::TrayMenuItem> connection;
  std::shared_ptr<shell::TrayMenuItem> unread;
  std::shared_ptr<shell::TrayMenuItem> mute;
  std::shared_ptr<shell::TrayMenuItem> resume;
};

// The "Start at sign-in" check item, whose mark the page commands set.
struct StartupItem {
  std::shared_ptr<shell::TrayMenuItem> item;
};

}  // namespace varno::app
