#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/application.h"
#include "updates/updates.h"

namespace varno::app {

struct SetupInputs {
  std::string_view origin_text;   // VARNO_DESKTOP_URL as built
  bool allow_local_http = false;  // debug builds
  std::filesystem::path policy_file;   // the machine policies
  std::vector<std::string> arguments;  // the process's arguments, program path included
  updates::UpdateSource update_source;  // the manifest address and release key as built
};

// The set-up routine: runs once on the main thread at the first turn of the event loop; an error ends the
// start. With the main window shown, the tray and the background tasks come once it has been drawn.
shell::Result<void> setup_app(shell::Application& app, const SetupInputs& inputs);

}  // namespace varno::app
