/*
 * Turns GLib's conventions into the program's own: a failed connection becomes an Error, text
 * becomes valid UTF-8, and a change from another thread is queued for the main one.
 */
#include "shell/dbus/bus_support.h"

#include <memory>

namespace varno::shell::dbus {

Result<GDBusConnection*> session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    Error failure{std::string("Could not connect to the session bus: ") + error->message};
    g_error_free(error);
    return failure;
  }
  // The caller owns this reference and must release it, as flush_session_bus does at its end.
  return bus;
}

void flush_session_bus(std::chrono::milliseconds cap) {
  auto bus = session_bus();
  if (!bus) return;
  // A context of its own, so that nothing else of the program runs while it waits. The state is the callback's
  // to free: it may come after the wait has given up, or never.
  GMainContext* context = g_main_context_new();
  // Pushed before the flush starts, because GIO delivers the callback to the context that is the
  // thread's default at that moment.
  g_main_context_push_thread_default(context);
  auto flushed = std::make_shared<bool>(false);
  g_dbus_connection_flush(
      *bus, nullptr,
      [](GObject*, GAsyncResult*, gpointer state) {
        auto* flushed = static_cast<std::shared_ptr<bool>*>(state);
        **flushed = true;
        delete flushed;
      },
      new std::shared_ptr<bool>(flushed));
  // The iteration below blocks until a source is ready; this timer wakes it at the cap so that the
  // loop sees the deadline.
  GSource* wake = g_timeout_source_new(static_cast<guint>(cap.count()));
  g_source_set_callback(wake, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
  g_source_attach(wake, context);
  const gint64 deadline = g_get_monotonic_time() + std::chrono::microseconds(cap).count();
  while (!*flushed && g_get_monotonic_time() < deadline) g_main_context_iteration(context, TRUE);
  g_source_destroy(wake);
  g_source_unref(wake);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  g_object_unref(*bus);
}

std::string utf8(std::string_view text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

// Success off the main thread means only that the change was queued; it may not have run yet.
Result<void> on_main_thread(Application& app, std::function<void()> change) {
  if (app.on_main_thread()) {
    change();
    return {};
  }
  if (!app.post(std::move(change))) return Error{std::string(kLoopGone)};
  return {};
}

}  // namespace varno::shell::dbus
