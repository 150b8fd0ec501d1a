/*
 * Holds the live preferences and changes them under the lock in Settings. Each change to a record
 * goes through update_account_preferences, which saves the file before it replaces the map in
 * memory. set_preferences_account switches the account and then updates the views, with the lock
 * already released.
 */
#include "preferences/settings.h"

#include <algorithm>
#include <limits>

namespace varno::preferences {

Settings::Settings(std::filesystem::path path, AccountsMap accounts, const MachinePolicies& policies)
    : path(std::move(path)),
      preferences(AccountPreferences{std::nullopt, std::move(accounts)}),
      updates_managed(policies.updates_managed),
      start_at_sign_in_policy(policies.start_at_sign_in) {}

std::optional<std::string> current_account_key(const Settings& settings) {
  return settings.preferences.lock()->current_account;
}

Preferences current_account_preferences(const Settings& settings) {
  const auto state = settings.preferences.lock();
  if (!state->current_account) return {};
  const auto entry = state->accounts.find(*state->current_account);
  return entry == state->accounts.end() ? Preferences{} : entry->second;
}

void set_preferences_account(Settings& settings, ProgramViews& views, std::optional<std::string> account) {
  {
    // The lock ends with this block, so a view that calls current_account_preferences during the
    // refreshes below can take it.
    auto state = settings.preferences.lock();
    if (state->current_account == account) return;
    state->current_account = std::move(account);
  }
  settings.current_audience.set(std::nullopt);
  settings.unread_count.set(std::nullopt);
  views.apply_zoom_to_windows();
  views.reload_settings_page();
  views.refresh_tray();
}

Result<void> update_account_preferences(Settings& settings, std::string_view account,
                                        const std::function<void(Preferences&)>& change) {
  auto state = settings.preferences.lock();
  // Signed out also compares unequal, so it is refused as well.
  if (state->current_account != account) return Error{std::string(account_changed)};
  AccountsMap accounts = state->accounts;
  Preferences& record = accounts[std::string(account)];
  // Runs with the preferences lock held, so change must not call anything that takes it again.
  // Holding it through the save keeps two changes from overwriting each other.
  change(record);
  if (auto valid = validate_preferences(record); !valid) return valid;
  if (auto written = write_preferences_file(settings.path, accounts); !written) return written;
  state->accounts = std::move(accounts);
  return {};
}

Result<void> set_temporary_mute(Settings& settings, ProgramViews& views, std::uint64_t seconds,
                                const WallClock& clock) {
  const auto account = current_account_key(settings);
  if (!account) return Error{std::string(sign_in_to_change_notifications)};
  // The lock was released after the account was read; if the account switches in between, this
  // call refuses with account_changed.
  auto changed = update_account_preferences(settings, *account, [&](Preferences& record) {
    if (seconds == 0) {
      record.mutedUntil = 0;
      return;
    }
    // Saturates rather than wrapping round into the past.
    constexpr std::int64_t latest = std::numeric_limits<std::int64_t>::max();
    const auto length = static_cast<std::int64_t>(std::min<std::uint64_t>(seconds, latest));
    const std::int64_t now = clock.utc_now();
    // At time 1000, 60 seconds gives 1060. The largest seconds value is cut to latest, which makes
    // latest - length 0, and 1000 is above that, so the mute ends at latest. Subtracting first
    // avoids overflow in the sum.
    record.mutedUntil = now > latest - length ? latest : now + length;
  });
  if (!changed) return changed;
  views.refresh_tray();
  return {};
}

Result<void> reset_account_zoom(Settings& settings, std::string_view account) {
  return update_account_preferences(settings, account, [](Preferences& record) { record.zoom = 1.0; });
}

}  // namespace varno::preferences
