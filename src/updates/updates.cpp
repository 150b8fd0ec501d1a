#include "updates/updates.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "common/program_views.h"
#include "preferences/settings.h"
#include "shell/runtime/sleep.h"
#include "url/url.h"

namespace varno::updates {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds kLoopPass = 30s;
constexpr std::int64_t kAutomaticInterval = 21600;  // six hours, in whole seconds
constexpr std::string_view kNotVerified = "Update could not be downloaded or its signature could not be verified";

std::string ready_message(std::string_view version) {
  return "Varno " + std::string(version) + " is ready. Save your work before installing.";
}

// received × 100 / length, the product saturating at the largest 64-bit value, at most 100.
std::uint8_t percentage(std::uint64_t received, std::uint64_t length) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t scaled = received > kMax / 100 ? kMax : received * 100;
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(scaled / length, 100));
}

// The check from the address onwards; success leaves its message in `updates`.
shell::Task<Result<void>> check_and_download(shell::SelfUpdater& updater, Updates& updates) {
  const auto address = url::parse(updates.source.manifest_address);
  if (!address) co_return Error{"Invalid update address"};
  if (address->scheme != "https" || address->has_user || address->has_password) {
    co_return Error{"Updates require a trusted HTTPS address"};
  }
  auto prepared = updater.prepare(shell::UpdateCheckSettings{
      .manifest_url = address->href, .public_key = updates.source.public_key, .timeout = updates.source.check_timeout});
  if (!prepared) co_return Error{prepared.error()};

  auto checking = (*prepared)->check();
  auto found = co_await std::move(checking);
  if (!found) co_return Error{"Could not check for updates. Try again later."};
  if (!*found) {
    // Its installer's file goes with it.
    updates.pending.set(std::nullopt);
    updates.message.set("Varno is up to date");
    co_return Result<void>{};
  }

  shell::UpdateDescription update = std::move(**found);
  const auto download_address = url::parse(update.url);
  if (!download_address || download_address->scheme != "https") co_return Error{"Update download must use HTTPS"};
  bool already_pending = false;
  {
    auto pending = updates.pending.lock();
    already_pending = pending->has_value() && (*pending)->update.version == update.version;
  }
  if (already_pending) {
    updates.message.set(ready_message(update.version));
    co_return Result<void>{};
  }
  updates.message.set("Downloading Varno " + update.version + "…");

  std::uint64_t received = 0;
  shell::DownloadProgress on_piece = [&updates, &received](std::size_t piece, std::optional<std::uint64_t> length) {
    received += piece;
    updates.progress.set(length && *length != 0 ? std::optional<std::uint8_t>(percentage(received, *length))
                                                : std::nullopt);
  };
  auto downloading = (*prepared)->download(update, updates.source.download_timeout, std::move(on_piece));
  auto installer = co_await std::move(downloading);
  if (!installer) co_return Error{std::string(kNotVerified)};
  const std::string version = update.version;
  updates.message.set(ready_message(version));
  // Replacing the older update removes its file.
  updates.pending.set(PendingUpdate{std::move(update), std::move(*installer)});
  co_return Result<void>{};
}

class SteadyUpdateClock final : public UpdateLoopClock {
 public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  shell::Task<void> sleep(std::chrono::seconds duration) override { return shell::sleep_for(duration); }
};

// Whether this pass of the loop checks, from the state read afresh.
bool automatic_check_due(shell::Application& app, std::chrono::steady_clock::time_point now,
                         std::optional<std::chrono::steady_clock::time_point> last) {
  const auto& settings = app.state().get<preferences::Settings>();
  if (settings.updates_managed || app.state().get<Updates>().source.package_managed) return false;
  if (!preferences::current_account_key(settings)) return false;
  if (!preferences::current_account_preferences(settings).autoUpdates) return false;
  if (!last) return true;
  if (now < *last) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(now - *last).count() >= kAutomaticInterval;
}

// Why neither a check nor an installation may run, if one of them is refused outright. The policy's reason
// comes first: an organisation that manages updates says so whatever installed the program.
std::optional<Error> updates_refused(const preferences::Settings& settings, const Updates& updates) {
  if (settings.updates_managed) return Error{std::string(kUpdatesManaged)};
  if (updates.source.package_managed) return Error{std::string(kUpdatesFromPackageManager)};
  return std::nullopt;
}

}  // namespace

bool installed_by_package_manager(const std::filesystem::path& executable, std::string_view package) {
  return executable == std::filesystem::path("/usr/bin") / package;
}

Updates::Updates(UpdateSource source)
    : message(std::string(source.package_managed ? kUpdatesFromPackageManager : "Not checked yet")),
      source(std::move(source)) {}

shell::Task<Result<void>> check_for_updates(shell::Application& app) {
  const auto& settings = app.state().get<preferences::Settings>();
  auto& updates = app.state().get<Updates>();
  if (auto refused = updates_refused(settings, updates)) co_return *refused;
  // Given back when this frame ends, also when the check is dropped midway.
  auto permit = updates.check_lock.try_acquire();
  if (!permit) co_return Error{"An update check is already running"};

  updates.message.set("Checking for updates…");
  updates.progress.set(std::nullopt);
  auto checking = check_and_download(app.state().get<shell::SelfUpdater>(), updates);
  auto outcome = co_await std::move(checking);
  updates.progress.set(std::nullopt);
  if (!outcome) updates.message.set(outcome.error());
  app.state().get<ProgramViews>().refresh_tray();
  co_return outcome;
}

bool update_ready(shell::Application& app) {
  const auto updates = app.state().find<Updates>();
  return updates && updates->pending.lock()->has_value();
}

Result<void> install_pending_update(shell::Application& app) {
  const auto& settings = app.state().get<preferences::Settings>();
  auto& updates = app.state().get<Updates>();
  if (auto refused = updates_refused(settings, updates)) return *refused;
  const auto permit = updates.check_lock.try_acquire();
  if (!permit) return Error{"Wait for the update check to finish"};
  auto& updater = app.state().get<shell::SelfUpdater>();
  {
    auto pending = updates.pending.lock();
    if (!pending->has_value()) return Error{"Check for updates first"};
    // The self-updater's own reasons stay out of the user's sight.
    // What starts is the copy that was verified, never the file again.
    if (const auto verified = updater.verify_installer((*pending)->update, (*pending)->installer)) {
      // The pending update stays for another try.
      if (!updater.install((*pending)->update, *verified)) return Error{"Could not install the update"};
      return {};
    }
    // Its file is gone or changed since it was verified: the update goes with it, and the next check
    // downloads it again.
    pending->reset();
  }
  updates.message.set(std::string(kNotVerified));
  app.state().get<ProgramViews>().refresh_tray();
  return Error{std::string(kNotVerified)};
}

UpdateLoopClock& steady_update_clock() {
  static SteadyUpdateClock clock;
  return clock;
}

shell::Task<void> auto_update_loop(shell::Application& app, UpdateLoopClock& clock,
                                   std::function<void()> after_first_pass) {
  std::optional<std::chrono::steady_clock::time_point> last_check;
  co_await clock.sleep(kLoopPass);
  for (;;) {
    if (automatic_check_due(app, clock.now(), last_check)) {
      // Its outcome shows in the update message and the tray; a refusal counts as a check all the same.
      auto checking = check_for_updates(app);
      (void)co_await std::move(checking);
      last_check = clock.now();
    }
    if (after_first_pass) std::exchange(after_first_pass, nullptr)();
    co_await clock.sleep(kLoopPass);
  }
}

}  // namespace varno::updates
