#include "shell/dbus/notifications.h"

#include <chrono>
#include <vector>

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
constexpr std::chrono::milliseconds kNotifyWait{2000};
// An answer that comes after that wait still brings the id that the notification's click is known by, for as
// long as the bus waits for an answer by default; then the call and its click handler are given up.
constexpr std::chrono::milliseconds kLateAnswerLimit{25000};

// A call whose answer did not come within the wait, for the timer that gives up on it.
struct LateCall {
  FreedesktopNotifier* notifier;
  ClickHandlers::Call call;
};

}  // namespace

FreedesktopNotifier::FreedesktopNotifier(Application& app, HandlerRunner run_handler)
    : app_(app),
      run_handler_(std::move(run_handler)),
      calls_(std::make_shared<Calls>()),
      bodies_([this] { return ask_capabilities(); }) {
  calls_->run_later = [&app, run = run_handler_](NotificationClickHandler handler) {
    app.post([run, handler = std::move(handler)] { run(handler); });
  };
}

FreedesktopNotifier::~FreedesktopNotifier() {
  std::vector<NotificationClickHandler> released;  // after the lock
  {
    std::lock_guard lock(calls_->mutex);
    calls_->run_later = nullptr;
    for (const auto& [call, timer] : calls_->give_ups) g_source_remove(timer);
    calls_->give_ups.clear();
    released = calls_->handlers.take_all();
  }
  if (!bus_) return;
  g_dbus_connection_remove_filter(bus_, answer_filter_);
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
  // The answers are taken on the reader thread, so that one reaches a waiting show() whatever thread it is on,
  // the main thread too, and one that comes after the wait still reaches us.
  answer_filter_ = g_dbus_connection_add_filter(
      *bus, &on_message, new std::shared_ptr<Calls>(calls_),
      [](gpointer data) { delete static_cast<std::shared_ptr<Calls>*>(data); });
  server_watch_id_ = g_bus_watch_name_on_connection(*bus, kServerName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                    &on_server_appeared, &on_server_vanished, this, nullptr);
  std::lock_guard lock(mutex_);
  bus_ = *bus;
}

Result<void> FreedesktopNotifier::show(const std::string& title, const std::string& body,
                                       const std::filesystem::path& icon, NotificationClickHandler on_click) {
  GDBusConnection* bus = connection();
  if (!bus) return Error{std::string(kNotificationFailed)};
  GDBusMessage* call = notify_message(title, body, icon);
  const std::optional<bool> taken = notify(bus, call, std::move(on_click));
  g_object_unref(call);
  // Unanswered in time, it counts as taken: the server may still show it, and its late answer still brings the
  // id its click comes with.
  if (taken == false) return Error{std::string(kNotificationFailed)};
  return {};
}

GDBusMessage* FreedesktopNotifier::notify_message(const std::string& title, const std::string& body,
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
  GDBusMessage* call = g_dbus_message_new_method_call(kServerName, kServerPath, kServerInterface, "Notify");
  g_dbus_message_set_body(call, arguments);
  return call;
}

std::optional<bool> FreedesktopNotifier::notify(GDBusConnection* bus, GDBusMessage* call,
                                                NotificationClickHandler on_click) {
  Calls& calls = *calls_;
  std::unique_lock lock(calls.mutex);
  // Sent under the lock, so that the reader thread cannot take the answer before the call is known here.
  ClickHandlers::Call serial = 0;
  if (!g_dbus_connection_send_message(bus, call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, &serial, nullptr)) return false;
  calls.handlers.called(serial, std::move(on_click));
  std::optional<bool>& answer = calls.answers[serial];
  calls.answered.wait_for(lock, kNotifyWait, [&] { return answer.has_value(); });
  const std::optional<bool> taken = answer;
  calls.answers.erase(serial);
  if (!taken) {
    calls.give_ups[serial] = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>((kLateAnswerLimit - kNotifyWait).count()),
        [](gpointer data) {
          const auto* late = static_cast<LateCall*>(data);
          late->notifier->give_up(late->call);
          return G_SOURCE_REMOVE;
        },
        new LateCall{this, serial}, [](gpointer data) { delete static_cast<LateCall*>(data); });
  }
  return taken;
}

void FreedesktopNotifier::give_up(ClickHandlers::Call call) {
  ClickHandlers::Taken left;  // released after the lock
  std::lock_guard lock(calls_->mutex);
  calls_->give_ups.erase(call);
  left = calls_->handlers.abandoned(call);
}

GDBusMessage* FreedesktopNotifier::on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                              gpointer data) {
  const GDBusMessageType type = g_dbus_message_get_message_type(message);
  if (!incoming || (type != G_DBUS_MESSAGE_TYPE_METHOD_RETURN && type != G_DBUS_MESSAGE_TYPE_ERROR)) return message;
  Calls& calls = **static_cast<std::shared_ptr<Calls>*>(data);
  const ClickHandlers::Call call = g_dbus_message_get_reply_serial(message);
  std::optional<std::uint32_t> id;
  GVariant* body = g_dbus_message_get_body(message);
  if (type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN && body && g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
    g_variant_get(body, "(u)", &id.emplace());
  }
  ClickHandlers::Taken taken;  // released after the lock
  {
    std::lock_guard lock(calls.mutex);
    if (!calls.handlers.waiting(call)) return message;  // the answer to another call
    taken = id ? calls.handlers.answered(call, *id) : calls.handlers.abandoned(call);
    if (auto waiter = calls.answers.find(call); waiter != calls.answers.end()) {
      waiter->second = id.has_value();
      calls.answered.notify_all();
    }
    // Clicked before its id came.
    if (taken.run && calls.run_later) calls.run_later(std::move(taken.handler));
  }
  g_object_unref(message);
  return nullptr;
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
  ClickHandlers::Taken taken;
  {
    std::lock_guard lock(calls_->mutex);
    taken = calls_->handlers.settled(id, clicked);
  }
  if (taken.run) run_handler_(taken.handler);
}

void FreedesktopNotifier::on_server_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
  static_cast<FreedesktopNotifier*>(data)->bodies_.owner_changed(owner);
}

void FreedesktopNotifier::on_server_vanished(GDBusConnection*, const gchar*, gpointer data) {
  // Its notifications went with it: nobody will click or close them any more.
  auto* self = static_cast<FreedesktopNotifier*>(data);
  self->bodies_.owner_changed("");
  std::vector<NotificationClickHandler> gone;  // released after the lock
  std::lock_guard lock(self->calls_->mutex);
  gone = self->calls_->handlers.server_gone();
}

}  // namespace varno::shell::dbus
