#include "shell/dbus/bus_support.h"

namespace varno::shell::dbus {

Result<GDBusConnection*> session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    Error failure{std::string("Could not connect to the session bus: ") + error->message};
    g_error_free(error);
    return failure;
  }
  return bus;
}

std::string utf8(std::string_view text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

Result<void> on_main_thread(Application& app, std::function<void()> change) {
  if (app.on_main_thread()) {
    change();
    return {};
  }
  if (!app.post(std::move(change))) return Error{std::string(kLoopGone)};
  return {};
}

}  // namespace varno::shell::dbus
