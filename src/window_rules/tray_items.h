#pragma once

// The tray's menu items that others change after set-up, registered as shared state.

#include <memory>

#include "common/guarded.h"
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

// Whether the image the tray shows carries the unread dot. A refresh decodes and sends a new image only when
// the dot comes or goes: a stream of changing unread counts would otherwise decode and send the whole icon for
// each batch. The decoded image lives in the tray alone (1 MiB), not here as well.
struct TrayIcon {
  Guarded<bool> dotted;  // also held while the changed image is handed to the tray, so the last one sent wins
};

// The "Start at sign-in" check item, whose mark the page commands set.
struct StartupItem {
  std::shared_ptr<shell::TrayMenuItem> item;
};

}  // namespace varno::app
