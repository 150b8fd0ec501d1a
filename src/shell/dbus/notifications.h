#pragma once

// Desktop notifications through org.freedesktop.Notifications on the session bus. Internal to the layer.

#include <gio/gio.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "shell/application.h"
#include "shell/dbus/body_writer.h"
#include "shell/dbus/bus_support.h"
#include "shell/dbus/click_handlers.h"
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
  // What the connection's reader thread shares with the notifier. The reader may still be in the filter after
  // the notifier has removed it, so this lives as long as either of them.
  struct Calls {
    std::mutex mutex;
    ClickHandlers handlers;
    // The calls whose show() waits for the answer: true once taken, false once refused.
    std::map<ClickHandlers::Call, std::optional<bool>> answers;
    std::condition_variable answered;
    // Runs a handler on the main thread; empty once the notifier has gone.
    std::function<void(NotificationClickHandler)> run_later;
    // The timers that give up on the calls answered late, if at all.
    std::map<ClickHandlers::Call, guint> give_ups;
  };

  // The connection, listening for clicks, closes and answers; null without a session bus. Any thread.
  GDBusConnection* connection();
  void listen();  // main thread
  // The Notify call that shows a notification (a new reference).
  GDBusMessage* notify_message(const std::string& title, const std::string& body,
                               const std::filesystem::path& icon);
  // Sends the call and waits a little for its answer: true when it was taken, false when it was refused,
  // nothing when there is no answer yet. Any thread.
  std::optional<bool> notify(GDBusConnection* bus, GDBusMessage* call, NotificationClickHandler on_click);
  // Gives up on a call that is still unanswered. Main thread.
  void give_up(ClickHandlers::Call call);
  // What became of a notification: clicked, or closed unclicked. Main thread.
  void settle(std::uint32_t id, bool clicked);
  // GetCapabilities of whoever owns the server's name now, under a time cap. Any thread.
  ServerCapabilities ask_capabilities();

  // Answers to the Notify calls, on the connection's reader thread.
  static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer calls);
  static void on_signal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                        const gchar* signal, GVariant* parameters, gpointer self);
  static void on_server_appeared(GDBusConnection*, const gchar* name, const gchar* owner, gpointer self);
  static void on_server_vanished(GDBusConnection*, const gchar* name, gpointer self);

  Application& app_;
  const HandlerRunner run_handler_;
  const std::shared_ptr<Calls> calls_;

  std::mutex mutex_;
  GDBusConnection* bus_ = nullptr;  // set once, on the main thread
  guint action_subscription_ = 0;
  guint closed_subscription_ = 0;
  guint answer_filter_ = 0;
  guint server_watch_id_ = 0;
  // Told of every new owner of the server's name by the watch.
  BodyWriter bodies_;
};

}  // namespace varno::shell::dbus
