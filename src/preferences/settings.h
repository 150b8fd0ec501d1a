#pragma once

// The central shared record: every account's preferences and the current account, the connection
// status, the last batch's audience and unread count, and the machine policies.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/guarded.h"
#include "common/program_views.h"
#include "common/result.h"
#include "preferences/alerts_paused.h"
#include "preferences/machine_policies.h"
#include "preferences/preferences.h"
#include "shell/runtime/notifier.h"

namespace varno::preferences {

// The current account and the map, under one lock so that they are always seen together.
struct AccountPreferences {
  std::optional<std::string> current_account;
  AccountsMap accounts;
};

struct Settings {
  Settings(std::filesystem::path path, AccountsMap accounts, const MachinePolicies& policies);

  const std::filesystem::path path;  // preferences.json in the data folder
  Guarded<AccountPreferences> preferences;
  Guarded<std::string> status_text{"Connecting"};
  Guarded<std::optional<std::string>> current_audience;
  Guarded<std::optional<std::uint64_t>> unread_count;
  shell::Notifier reconnect_signal;  // the tray and the settings page ask the delivery supervisor to reconnect
  const bool updates_managed;
  const std::optional<bool> start_at_sign_in_policy;
};

inline constexpr std::string_view account_changed = "Your account changed. Reopen desktop settings.";
inline constexpr std::string_view sign_in_to_change_notifications = "Sign in to change notification preferences";

std::optional<std::string> current_account_key(const Settings& settings);

// The current account's preferences; the defaults when nobody is signed in or the account has no entry.
Preferences current_account_preferences(const Settings& settings);

// Makes the account current (none: signed out). A switch clears the audience and the unread count and
// then re-applies the text size, reloads the settings page and refreshes the tray; switching to the
// account that is current already does nothing at all.
void set_preferences_account(Settings& settings, ProgramViews& views, std::optional<std::string> account);

// The one change procedure: under the preferences lock, refuses when the account is no longer current,
// applies the change to a copy of the map (an account without an entry starts from the defaults),
// validates the record, saves the copy and makes it the live map only once the file is in place.
Result<void> update_account_preferences(Settings& settings, std::string_view account,
                                        const std::function<void(Preferences&)>& change);

// Starts a mute of the current account for that many seconds from now, or ends it with 0; then
// refreshes the tray.
Result<void> set_temporary_mute(Settings& settings, ProgramViews& views, std::uint64_t seconds,
                                const WallClock& clock = system_wall_clock());

// Sets the account's text size back to 100 %.
Result<void> reset_account_zoom(Settings& settings, std::string_view account);

}  // namespace varno::preferences
