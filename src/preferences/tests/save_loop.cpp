// Saves preferences of a data folder over and over, through the change procedure, until it is killed.
// Writes one line to standard output once the first save is complete.
// Usage: preferences_save_loop <data folder>

#include <cstdio>
#include <string>

#include "preferences/settings.h"

namespace {

using namespace varno::preferences;

class NoViews final : public varno::ProgramViews {
 public:
  void apply_zoom_to_windows() override {}
  void reload_settings_page() override {}
  void refresh_tray() override {}
  void show_primary_window() override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: preferences_save_loop <data folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  auto loaded = load_preferences(folder);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    return 1;
  }
  // Many accounts make every save long enough to be interrupted half way.
  AccountsMap accounts = std::move(loaded).value();
  for (int i = 0; i < 500; ++i) accounts.try_emplace("account-" + std::to_string(i));

  Settings settings(folder / preferences_file_name, std::move(accounts), {});
  NoViews views;
  set_preferences_account(settings, views, "account-0");
  for (bool first = true;; first = false) {
    const auto saved = update_account_preferences(settings, "account-0", [](Preferences& record) {
      ++record.mutedUntil;
      record.zoom = record.zoom >= 4.0 ? 0.5 : record.zoom + 0.125;
    });
    if (!saved) {
      std::fprintf(stderr, "%s\n", saved.error().c_str());
      return 1;
    }
    if (first) {
      std::puts("saved");
      std::fflush(stdout);
    }
  }
}
