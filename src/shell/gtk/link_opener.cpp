/*
 * Opens links, folders and notification settings through the desktop's own programs. GioLinkOpener
 * hands URIs to the default handler, asks a running file manager over D-Bus to select a file, and
 * starts the first settings program found on the PATH. Showing a file falls back to opening its
 * folder when the file manager does not answer.
 */
#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/desktop.h"
#include "url/url.h"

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
  // The variable can hold several names separated by colons, so KDE is searched for within it. The
  // stable partition keeps the order inside each group: systemsettings, systemsettings5, then
  // gnome-control-center.
  if (current && std::string(current).find("KDE") != std::string::npos)
    std::stable_partition(programs.begin(), programs.end(),
                          [](const SettingsProgram& p) { return std::string(p.desktop) == "KDE"; });
  return programs;
}

constexpr const char* kFileManager = "org.freedesktop.FileManager1";
// Both calls block the calling thread, for up to 2000 + 5000 = 7000 ms together when the file
// manager hangs.
constexpr int kNameCheckMs = 2000;
constexpr int kShowItemsMs = 5000;

// Asks the file manager on the session bus to show `file` selected; false when none owns the name or it fails.
bool show_with_file_manager(const std::filesystem::path& file) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  bool shown = false;
  // Only a file manager already there: the bus would start any program that says it provides the name.
  GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kFileManager),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kNameCheckMs, nullptr,
                                                nullptr);
  gboolean has_owner = FALSE;
  if (owned) {
    g_variant_get(owned, "(b)", &has_owner);
    g_variant_unref(owned);
  }
  if (has_owner) {
    const std::string uri = url::file_url(file.string());
    const char* uris[] = {uri.c_str(), nullptr};
    // The owner may leave the bus after the check; NO_AUTO_START keeps this call from launching a
    // replacement. Errors are discarded, as a null reply is enough to make the caller fall back.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kFileManager, "/org/freedesktop/FileManager1", kFileManager, "ShowItems",
        g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kShowItemsMs, nullptr, nullptr);
    if (reply) {
      shown = true;
      g_variant_unref(reply);
    }
  }
  g_object_unref(bus);
  return shown;
}

class GioLinkOpener final : public LinkOpener {
 public:
  Result<void> open(std::string_view uri) override {
    // GLib needs a terminated string, which a string_view does not guarantee.
    const std::string text(uri);
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return {};
    Error failure{"Cannot open " + text + ": " + error->message};
    g_error_free(error);
    return failure;
  }

  Result<void> show_in_folder(const std::filesystem::path& file) override {
    if (show_with_file_manager(file)) return {};
    // The fallback opens the parent folder without selecting the file.
    return open(url::file_url(file.parent_path().string()));
  }

  Result<void> open_notification_settings() override {
    for (const SettingsProgram& program : settings_programs()) {
      gchar* found = g_find_program_in_path(program.argv.front());
      // Only a missing program moves on to the next. One that is found but cannot be started ends
      // the search with its error.
      if (!found) continue;
      g_free(found);
      std::vector<gchar*> argv;
      for (const char* arg : program.argv) argv.push_back(const_cast<gchar*>(arg));
      // g_spawn_async reads the arguments up to a null pointer.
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
