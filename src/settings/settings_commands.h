#pragma once

// The settings page's three commands, run after the page-command dispatcher has read their arguments and its
// window guard has admitted the settings window. A failure is the sentence the page shows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "preferences/preferences.h"
#include "shell/application.h"
#include "shell/commands.h"
#include "shell/runtime/task.h"

namespace varno::settings {

inline constexpr std::string_view kTestTitle = "Varno notifications are ready";
inline constexpr std::string_view kTestBody = "This is a test alert from your desktop app.";
inline constexpr std::string_view kSignInToResetZoom = "Sign in to reset your text size";
inline constexpr std::string_view kUnknownAction = "Unknown desktop action";

// Everything the page shows, as one object of fourteen keys in a fixed order. Main thread; reads memory, the
// clock and the start-at-sign-in registration only.
shell::ReplyValue desktop_settings(shell::Application& app);

// The download percentage, or null while no download measures one.
void write_update_progress_field(shell::ReplyValue& object, std::optional<std::uint8_t> percent);

// Saves the page's quiet hours, grouping and automatic updates for `user`, which must still be the current
// account, and applies the start-at-sign-in choice. The record is validated whole, its text size included,
// although only those five fields are stored.
Result<void> save_desktop_settings(shell::Application& app, std::string_view user,
                                   const preferences::Preferences& received, bool startup);

// One of the page's eight actions, by its exact name. Only "check_update" waits: for the whole check and its
// download.
shell::Task<Result<void>> desktop_action(shell::Application& app, std::string action);

}  // namespace varno::settings
