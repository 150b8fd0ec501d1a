#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "preferences/start_at_sign_in.h"

namespace varno::preferences {

// The sign-in entry as an XDG autostart file: $XDG_CONFIG_HOME/autostart/<product name>.desktop, the
// configuration folder defaulting to ~/.config. Its Exec starts the executable with the single argument
// "--tray". The folder is looked up at every operation.
class XdgAutostartRegistrar final : public StartAtSignInRegistrar {
 public:
  // The entry for an executable; nothing: this process's own executable (/proc/self/exe).
  explicit XdgAutostartRegistrar(std::string product_name,
                                 std::optional<std::filesystem::path> executable = std::nullopt);

  Result<void> enable() override;
  Result<void> disable() override;
  Result<bool> is_enabled() const override;

 private:
  Result<std::filesystem::path> entry_path() const;

  std::string product_name_;
  std::optional<std::filesystem::path> executable_;
};

// The whole entry file for a product and an executable.
std::string autostart_entry(std::string_view product_name, const std::filesystem::path& executable);

}  // namespace varno::preferences
