#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "context/app_context.h"
#include "context/semver.h"
#include "shell/http_client.h"
#include "shell/updater/self_updater.h"

namespace varno::shell::updater {

struct UpdaterSetup {
  context::SemVer running_version;
  // From the compiled-in context: whether a signature must name its version, and the install mode.
  context::UpdaterSettings settings;
  // The private folder where installers are downloaded to (the data folder's "updates"); none when the data
  // folder cannot be resolved, and then nothing can be downloaded.
  std::optional<std::filesystem::path> updates_folder;
  // Runs once the installer has started, before the process ends: gives up the single-instance guard. A
  // start that failed leaves the guard alone, so this process stays the one instance.
  std::function<void()> installer_started;
  // Ends the process with exit code 0 once the installer has started.
  std::function<void()> end_process;
};

// The self-updater over `client`, which must outlive it. Removes the installers an earlier run left in the
// updates folder: only this process, the one instance, downloads there.
std::unique_ptr<SelfUpdater> make_self_updater(HttpClient& client, UpdaterSetup setup);

// Flushes the standard streams and ends the process at once with exit code 0.
[[noreturn]] void end_process_after_install();

}  // namespace varno::shell::updater
