#pragma once

// Start at sign-in: the registrar that keeps this user's sign-in entry, the one routine every choice goes
// through, the launch test and the marker that records that a choice was applied on this computer.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "preferences/settings.h"

namespace varno::preferences {

// Keeps the per-user entry that starts the program with "--tray" at sign-in. Errors are the system's
// description of what failed.
class StartAtSignInRegistrar {
 public:
  virtual ~StartAtSignInRegistrar() = default;
  // Creates or updates the entry.
  virtual Result<void> enable() = 0;
  // Removes the entry; no entry is fine.
  virtual Result<void> disable() = 0;
  // Whether the entry is present.
  virtual Result<bool> is_enabled() const = 0;
};

inline constexpr std::string_view tray_argument = "--tray";
inline constexpr std::string_view autostart_marker_name = "autostart-configured";

inline constexpr std::string_view startup_not_changed = "Could not change the startup setting";
inline constexpr std::string_view startup_not_saved = "Could not save startup preference";

// Whether the program was launched at sign-in: one argument, the program path included, is exactly "--tray".
bool launched_to_tray(std::span<const std::string> arguments);

// Creates or truncates the marker in the data folder with the content "1"; the system's description of
// the error on failure.
Result<void> write_autostart_marker(const std::filesystem::path& data_folder);

// Whether anything of the marker's name exists in the data folder.
bool autostart_marker_exists(const std::filesystem::path& data_folder);

// Applies a start-at-sign-in choice: the StartAtSignIn policy when present, otherwise the request. Calls
// the registrar every time, then writes the marker. The effective value, or one of the two messages.
Result<bool> apply_start_at_sign_in(const Settings& settings, StartAtSignInRegistrar& registrar, bool requested);

}  // namespace varno::preferences
