#pragma once

// Application updates: the update state, the check with its download, installation on request and the
// automatic checks.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/guarded.h"
#include "shell/application.h"
#include "shell/runtime/one_permit_lock.h"
#include "shell/runtime/task.h"
#include "shell/updater/self_updater.h"

namespace varno::updates {

// Where updates come from, fixed when the program is built.
struct UpdateSource {
  std::string manifest_address;
  std::string public_key;  // the base64 text of the release key's minisign public-key file
  std::chrono::milliseconds check_timeout = std::chrono::seconds(60);
  std::chrono::milliseconds download_timeout = std::chrono::seconds(180);
  // The program came with the system's packages: their package manager updates it, the program never does.
  bool package_managed = false;
};

// Whether the program at `executable` (its path with every link resolved) is the one the package named
// `package` installs, /usr/bin/<package>. A build anywhere else, under /usr/src or /usr/local too, updates itself.
bool installed_by_package_manager(const std::filesystem::path& executable, std::string_view package);

// A downloaded and verified update waiting to be installed. Its installer stays in its file, which goes
// with it.
struct PendingUpdate {
  shell::UpdateDescription update;
  shell::InstallerFile installer;
};

struct Updates {
  explicit Updates(UpdateSource source);

  Guarded<std::string> message;
  Guarded<std::optional<PendingUpdate>> pending;
  // Held for a whole check with its download and for an installation; only ever tried.
  shell::OnePermitLock check_lock;
  // Download percentage; none while no download runs or its size is unknown.
  Guarded<std::optional<std::uint8_t>> progress;
  const UpdateSource source;
};

inline constexpr std::string_view kUpdatesManaged = "Updates are managed by your organization";
// The update message of a package-managed program from its start, and its refusal of checks and installation.
inline constexpr std::string_view kUpdatesFromPackageManager = "Updates are managed by your system's package manager.";

// Looks for an update and downloads it; the outcome also becomes `message` (except the refusals).
// Uses the registered Settings, Updates, shell::SelfUpdater and ProgramViews.
shell::Task<Result<void>> check_for_updates(shell::Application& app);

// Whether a downloaded update waits to be installed (never before Updates exists).
bool update_ready(shell::Application& app);

// Hands the pending update to the installer: its file read once more into memory, verified there, and that very
// copy started; on success the process ends and this does not return. A file gone or changed since its
// download drops the pending update.
Result<void> install_pending_update(shell::Application& app);

// The clock of the automatic checks: monotonic time and its sleeps.
class UpdateLoopClock {
 public:
  virtual ~UpdateLoopClock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  virtual shell::Task<void> sleep(std::chrono::seconds duration) = 0;
};

UpdateLoopClock& steady_update_clock();

// Checks 30 s after it starts and then at every 30-second pass when six hours have passed since its last
// check ended, for a signed-in account that allows automatic updates, without the DisableUpdates policy and
// for a program that is not package-managed. `after_first_pass` (if any) runs once the first pass has ended,
// with its check and download when it made one. Never ends.
shell::Task<void> auto_update_loop(shell::Application& app, UpdateLoopClock& clock = steady_update_clock(),
                                   std::function<void()> after_first_pass = {});

}  // namespace varno::updates
