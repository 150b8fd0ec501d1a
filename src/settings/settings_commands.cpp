/*
 * Serves the settings page: it gathers the state to show, stores an edited form and runs a named
 * action. The shared objects come from the application's managed state, and the preferences and
 * update modules do the work, so what is decided here is mainly the order of steps and of locks. A
 * save validates first, then stores, then applies the sign-in choice and last brings the tray into
 * line. A failure in one of the first three steps returns its error at once and leaves the earlier
 * ones in effect.
 */
#include "settings/settings_commands.h"

#include "common/program_views.h"
#include "delivery/toasts.h"
#include "preferences/alerts_paused.h"
#include "preferences/settings.h"
#include "preferences/start_at_sign_in.h"
#include "updates/updates.h"
#include "window_rules/tray_items.h"

namespace varno::settings {
namespace {

constexpr std::uint64_t kOneHour = 3600;

// Goes through the serialised text so that the page gets the names and values that
// serialize_preferences writes.
shell::ReplyValue preferences_value(const preferences::Preferences& record) {
  std::string text;
  preferences::serialize_preferences(record, text);
  return shell::ReplyValue::parse(text);
}

// The account is looked up first, and the windows are touched only once the reset has succeeded,
// so a refusal changes no view.
Result<void> reset_zoom(shell::Application& app) {
  auto& settings = app.state().get<preferences::Settings>();
  const auto account = preferences::current_account_key(settings);
  if (!account) return Error{std::string(kSignInToResetZoom)};
  if (auto reset = preferences::reset_account_zoom(settings, *account); !reset) return reset;
  app.state().get<ProgramViews>().apply_zoom_to_windows();
  return {};
}

}  // namespace

void write_update_progress_field(shell::ReplyValue& object, std::optional<std::uint8_t> percent) {
  object["updateProgress"] = percent ? shell::ReplyValue(*percent) : shell::ReplyValue(nullptr);
}

shell::ReplyValue desktop_settings(shell::Application& app) {
  const auto& settings = app.state().get<preferences::Settings>();
  auto& updates = app.state().get<updates::Updates>();
  shell::ReplyValue state = shell::ReplyValue::object();

  // Each of these takes and gives back the preferences lock by itself.
  state["alertsPaused"] = preferences::alerts_paused(preferences::current_account_preferences(settings));
  const auto user = preferences::current_account_key(settings);
  state["user"] = user ? shell::ReplyValue(*user) : shell::ReplyValue(nullptr);
  state["preferences"] = preferences_value(preferences::current_account_preferences(settings));

  // Held together from here to the end, in the order every routine that holds two of them keeps, and given
  // back in reverse as the scope ends.
  const auto status = settings.status_text.lock();
  state["connection"] = *status;
  const auto unread = settings.unread_count.lock();
  state["unread"] = *unread ? shell::ReplyValue(**unread) : shell::ReplyValue(nullptr);
  const auto registered = app.state().get<preferences::StartAtSignInRegistrar>().is_enabled();
  state["startup"] = registered.ok() && *registered;
  // A policy of false counts as managed too; what matters is that one is set.
  state["startupManaged"] = settings.start_at_sign_in_policy.has_value();
  state["updatesManaged"] = settings.updates_managed;
  const auto message = updates.message.lock();
  state["updateMessage"] = *message;
  // Runs while the connection, unread and message guards are still held, so any lock update_ready
  // takes has to fit that order.
  state["updateReady"] = updates::update_ready(app);
  // Taken and given back at once: a running check, download or installation holds it.
  state["updateBusy"] = !updates.check_lock.try_acquire();
  const auto progress = updates.progress.lock();
  write_update_progress_field(state, *progress);
  // A package-managed program has no update of its own to check, download or install.
  state["updateConfigured"] = !updates.source.package_managed;
  state["version"] = app.info().version;
  return state;
}

Result<void> save_desktop_settings(shell::Application& app, std::string_view user,
                                   const preferences::Preferences& received, bool startup) {
  // Comes before the account check inside update_account_preferences, so a bad record for the
  // wrong account reports the bad value.
  if (auto valid = preferences::validate_preferences(received); !valid) return valid;
  auto& settings = app.state().get<preferences::Settings>();
  // The text size and the mute are not the page's to change: they keep their stored values.
  auto saved = preferences::update_account_preferences(settings, user, [&received](preferences::Preferences& record) {
    record.quietEnabled = received.quietEnabled;
    record.quietStart = received.quietStart;
    record.quietEnd = received.quietEnd;
    record.groupUpdates = received.groupUpdates;
    record.autoUpdates = received.autoUpdates;
  });
  if (!saved) return saved;
  auto applied = preferences::apply_start_at_sign_in(
      settings, app.state().get<preferences::StartAtSignInRegistrar>(), startup);
  if (!applied) return Error{applied.error()};
  // The item may not exist, hence find instead of get. The mark takes the applied value, not the
  // requested one: with a policy of true and a request of false it is set to true. A failure to
  // set it does not fail the save. The name startup hides the bool parameter here.
  if (auto startup = app.state().find<app::StartupItem>(); startup && startup->item) {
    (void)startup->item->set_checked(*applied);
  }
  app.state().get<ProgramViews>().refresh_tray();
  return {};
}

// The name is taken by value so that it lives in the coroutine's frame, while app is held by
// reference and must outlive the task.
shell::Task<Result<void>> desktop_action(shell::Application& app, std::string action) {
  auto& settings = app.state().get<preferences::Settings>();
  auto& views = app.state().get<ProgramViews>();
  if (action == "open") {
    views.show_primary_window();
    co_return Result<void>{};
  }
  if (action == "reconnect") {
    settings.reconnect_signal.notify_one();
    co_return Result<void>{};
  }
  // Shown whether or not alerts are paused.
  if (action == "test") {
    co_return delivery::show_desktop_notification(app, std::string(kTestTitle), std::string(kTestBody),
                                                  std::nullopt);
  }
  if (action == "reset_zoom") co_return reset_zoom(app);
  if (action == "mute") co_return preferences::set_temporary_mute(settings, views, kOneHour);
  // A duration of 0 ends the mute: the stored mutedUntil becomes 0 rather than the present time.
  if (action == "resume") co_return preferences::set_temporary_mute(settings, views, 0);
  if (action == "check_update") {
    auto checking = updates::check_for_updates(app);
    co_return co_await std::move(checking);
  }
  if (action == "install_update") co_return updates::install_pending_update(app);
  co_return Error{std::string(kUnknownAction)};
}

}  // namespace varno::settings
