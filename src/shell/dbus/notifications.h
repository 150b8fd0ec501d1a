#pragma once

// Desktop notifications through org.freedesktop.Notifications on the session bus. Internal to the layer.

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "shell/application.h"
#include "shell/dbus/body_writer.h"
#include "shell/dbus/bus_support.h"
#include "shell/desktop_notifier.h"

namespace varno::shell::dbus {

class FreedesktopNotifier final : public DesktopNotifier {
 public:
  // Any thread; nothing touches the bus before the first show.
  FreedesktopNotifier(Application& app, HandlerRunner run_handler);
  // Main thread.
  ~FreedesktopNotifier() override;
  FreedesktopNotifier(const FreedesktopNotifier&) = delete;
  FreedesktopNotifier& operator=(const FreedesktopNotifier&) = delete;

  Result<void> show(const std::string& title, const std::string& body, const std::filesystem::path& icon,
                    NotificationClickHandler on_click) override;

 private:
  // The connection, listening for clicks and closes; null without a session bus. Any thread.
  GDBusConnection* connection();
  void listen();  // main thread
  // The server's id for the notification; nothing when it gave no answer in time; a failure when it refused.
  Result<std::optional<std::uint32_t>> notify(GDBusConnection* bus, const std::string& title,
                                              const std::string& body, const std::filesystem::path& icon);
  // What became of a notification: clicked, or closed unclicked. Main thread.
  void settle(std::uint32_t id, bool clicked);
  // GetCapabilities of whoever owns the server's name now, under a time cap. Any thread.
  ServerCapabilities ask_capabilities();

  static void on_signal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                        const gchar* signal, GVariant* parameters, gpointer self);
  static void on_server_appeared(GDBusConnection*, const gchar* name, const gchar* owner, gpointer self);
  static void on_server_vanished(GDBusConnection*, const gchar* name, gpointer self);

  Application& app_;
  const HandlerRunner run_handler_;

  std::mutex mutex_;
  GDBusConnection* bus_ = nullptr;  // set once, on the main thread
  guint action_subscription_ = 0;
  guint closed_subscription_ = 0;
  guint server_watch_id_ = 0;
  // The click handlers of shown notifications by their server's id.
  std::map<std::uint32_t, NotificationClickHandler> handlers_;
  // A server may click or close a notification before its Notify reply reaches us: while a Notify call is
  // under way, what happened to ids we do not know yet is kept here (true: clicked).
  int calls_under_way_ = 0;
  std::map<std::uint32_t, bool> settled_early_;
  // Told of every new owner of the server's name by the watch.
  BodyWriter bodies_;
};

}  // namespace varno::shell::dbus
