#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/desktop.h"

namespace varno::shell {
namespace {

struct SettingsProgram {
  const char* desktop;  // as named in XDG_CURRENT_DESKTOP
  std::vector<const char*> argv;
};

// The notification settings of the desktops we know, the running desktop's first.
std::vector<SettingsProgram> settings_programs() {
  std::vector<SettingsProgram> programs = {
      {"GNOME", {"gnome-control-center", "notifications"}},
      {"KDE", {"systemsettings", "kcm_notifications"}},
      {"KDE", {"systemsettings5", "kcm_notifications"}},
  };
  const char* current = std::getenv("XDG_CURRENT_DESKTOP");
  if (current && std::string(current).find("KDE") != std::string::npos)
    std::stable_partition(programs.begin(), programs.end(),
                          [](const SettingsProgram& p) { return std::string(p.desktop) == "KDE"; });
  return programs;
}

class GioLinkOpener final : public LinkOpener {
 public:
  Result<void> open(std::string_view uri) override {
    if (uri == kNotificationSettingsUri) return open_notification_settings();
    const std::string text(uri);
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return {};
    Error failure{"Cannot open " + text + ": " + error->message};
    g_error_free(error);
    return failure;
  }

 private:
  static Result<void> open_notification_settings() {
    for (const SettingsProgram& program : settings_programs()) {
      gchar* found = g_find_program_in_path(program.argv.front());
      if (!found) continue;
      g_free(found);
      std::vector<gchar*> argv;
      for (const char* arg : program.argv) argv.push_back(const_cast<gchar*>(arg));
      argv.push_back(nullptr);
      GError* error = nullptr;
      if (g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error))
        return {};
      Error failure{std::string("Cannot open the notification settings: ") + error->message};
      g_error_free(error);
      return failure;
    }
    return Error{"This desktop has no notification settings program"};
  }
};

}  // namespace

std::unique_ptr<LinkOpener> make_desktop_link_opener() { return std::make_unique<GioLinkOpener>(); }

}  // namespace varno::shell
