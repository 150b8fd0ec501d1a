#include "shell/dbus/notifications.h"

namespace varno::shell::dbus {
namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";
constexpr std::int32_t kServerDefaultTimeout = -1;
// A server answers GetCapabilities at once; one that does not must not hold the notification for longer.
constexpr gint kCapabilitiesTimeoutMs = 1000;
// A server that has not taken a notification by then costs that toast, never the caller's work: delivery
// waits here, and the bus's own default would hold it 25 s for each notification.
constexpr gint kNotifyTimeoutMs = 2000;

}  // namespace

FreedesktopNotifier::FreedesktopNotifier(Application& app, HandlerRunner run_handler)
    : app_(app), run_handler_(std::move(run_handler)), bodies_([this] { return ask_capabilities(); }) {}

FreedesktopNotifier::~FreedesktopNotifier() {
  if (!bus_) return;
  g_bus_unwatch_name(server_watch_id_);
  g_dbus_connection_signal_unsubscribe(bus_, closed_subscription_);
  g_dbus_connection_signal_unsubscribe(bus_, action_subscription_);
  g_object_unref(bus_);
}

GDBusConnection* FreedesktopNotifier::connection() {
  {
    std::lock_guard lock(mutex_);
    if (bus_) return bus_;
  }
  // Signals reach the main thread because they are subscribed to there.
  (void)app_.call([this] { listen(); });
  std::lock_guard lock(mutex_);
  return bus_;
}

void FreedesktopNotifier::listen() {
  {
    std::lock_guard lock(mutex_);
    if (bus_) return;
  }
  auto bus = session_bus();
  if (!bus) return;
  // Subscribed before any Notify call, so no click can pass unheard; matched by id in on_signal.
  action_subscription_ = g_dbus_connection_signal_subscribe(*bus, kServerName, kServerInterface, "ActionInvoked",
                                                            kServerPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                            &on_signal, this, nullptr);
  closed_subscription_ = g_dbus_connection_signal_subscribe(*bus, kServerName, kServerInterface,
                                                            "NotificationClosed", kServerPath, nullptr,
                                                            G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, this, nullptr);
  server_watch_id_ = g_bus_watch_name_on_connection(*bus, kServerName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                    &on_server_appeared, &on_server_vanished, this, nullptr);
  std::lock_guard lock(mutex_);
  bus_ = *bus;
}

Result<void> FreedesktopNotifier::show(const std::string& title, const std::string& body,
                                       const std::filesystem::path& icon, NotificationClickHandler on_click) {
  GDBusConnection* bus = connection();
  if (!bus) return Error{std::string(kNotificationFailed)};
  {
    std::lock_guard lock(mutex_);
    ++calls_under_way_;
  }
  const auto answer = notify(bus, title, body, icon);
  const std::optional<std::uint32_t> id = answer ? *answer : std::nullopt;
  NotificationClickHandler clicked_already;
  {
    std::lock_guard lock(mutex_);
    if (id) {
      if (auto early = settled_early_.find(*id); early == settled_early_.end()) {
        handlers_[*id] = std::move(on_click);
      } else {
        if (early->second) clicked_already = std::move(on_click);
        settled_early_.erase(early);
      }
    }
    if (--calls_under_way_ == 0) settled_early_.clear();
  }
  if (clicked_already) {
    app_.post([this, handler = std::move(clicked_already)] { run_handler_(handler); });
  }
  // Unanswered in time, it counts as sent: the server may still show it, but nobody will hear its click.
  if (!answer) return Error{std::string(kNotificationFailed)};
  return {};
}

Result<std::optional<std::uint32_t>> FreedesktopNotifier::notify(GDBusConnection* bus, const std::string& title,
                                                                 const std::string& body,
                                                                 const std::filesystem::path& icon) {
  const AppInfo& app = app_.info();
  const std::string icon_text = utf8(icon.string());
  const char* actions[] = {"default", "Open", nullptr};
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string(icon_text.c_str()));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(utf8(app.identifier).c_str()));
  GVariant* arguments =
      g_variant_new("(susss^asa{sv}i)", utf8(app.name).c_str(), 0u, icon_text.c_str(), utf8(title).c_str(),
                    bodies_.write(utf8(body)).c_str(), actions, &hints, kServerDefaultTimeout);

  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kServerName, kServerPath, kServerInterface, "Notify", arguments,
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs,
                                                nullptr, &error);
  if (!reply) {
    const bool timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    g_error_free(error);
    if (timed_out) return std::optional<std::uint32_t>();
    return Error{std::string(kNotificationFailed)};
  }
  std::uint32_t id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  return std::optional<std::uint32_t>(id);
}

ServerCapabilities FreedesktopNotifier::ask_capabilities() {
  GDBusConnection* bus = nullptr;
  {
    std::lock_guard lock(mutex_);
    bus = bus_;
  }
  if (!bus) return {};
  // Sent as a message, so that the reply tells which connection answered.
  GDBusMessage* call = g_dbus_message_new_method_call(kServerName, kServerPath, kServerInterface, "GetCapabilities");
  GError* error = nullptr;
  GDBusMessage* reply = g_dbus_connection_send_message_with_reply_sync(
      bus, call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, kCapabilitiesTimeoutMs, nullptr, nullptr, &error);
  g_object_unref(call);
  if (!reply) {
    g_error_free(error);
    return {};
  }
  ServerCapabilities answer;
  // An error from the bus itself (no server) names no owner.
  if (const gchar* sender = g_dbus_message_get_sender(reply); sender && sender[0] == ':') answer.owner = sender;
  GVariant* body = g_dbus_message_get_body(reply);
  if (g_dbus_message_get_message_type(reply) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN && body &&
      g_variant_is_of_type(body, G_VARIANT_TYPE("(as)"))) {
    GVariantIter* listed = nullptr;
    const gchar* capability = nullptr;
    bool markup = false;
    g_variant_get(body, "(as)", &listed);
    while (g_variant_iter_loop(listed, "&s", &capability)) markup = markup || g_str_equal(capability, "body-markup");
    g_variant_iter_free(listed);
    answer.body_markup = markup;
  }
  g_object_unref(reply);
  return answer;
}

void FreedesktopNotifier::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* signal, GVariant* parameters, gpointer data) {
  auto* self = static_cast<FreedesktopNotifier*>(data);
  std::uint32_t id = 0;
  if (g_str_equal(signal, "ActionInvoked")) {
    const gchar* action = nullptr;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    g_variant_get(parameters, "(u&s)", &id, &action);
    if (g_str_equal(action, "default")) self->settle(id, true);
  } else {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    g_variant_get(parameters, "(uu)", &id, nullptr);
    self->settle(id, false);
  }
}

void FreedesktopNotifier::settle(std::uint32_t id, bool clicked) {
  NotificationClickHandler handler;  // released outside the lock
  {
    std::lock_guard lock(mutex_);
    auto found = handlers_.find(id);
    if (found == handlers_.end()) {
      if (calls_under_way_ > 0) settled_early_.emplace(id, clicked);
      return;
    }
    handler = std::move(found->second);
    handlers_.erase(found);
  }
  if (clicked && handler) run_handler_(handler);
}

void FreedesktopNotifier::on_server_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
  static_cast<FreedesktopNotifier*>(data)->bodies_.owner_changed(owner);
}

void FreedesktopNotifier::on_server_vanished(GDBusConnection*, const gchar*, gpointer data) {
  // Its notifications went with it: nobody will click or close them any more.
  auto* self = static_cast<FreedesktopNotifier*>(data);
  self->bodies_.owner_changed("");
  std::map<std::uint32_t, NotificationClickHandler> gone;
  std::lock_guard lock(self->mutex_);
  gone.swap(self->handlers_);
}

}  // namespace varno::shell::dbus
