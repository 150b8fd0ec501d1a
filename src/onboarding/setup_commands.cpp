/*
 * Answers the setup page's commands: what to show, finishing, a test notification and the system's
 * notification settings. The first two need a user in the session and otherwise ask for a new
 * sign-in. Finishing applies the startup choice, saves the account and the marker, then updates
 * memory and moves from the setup window to the main one.
 */
#include "onboarding/setup_commands.h"

#include "common/program_views.h"
#include "delivery/toasts.h"
#include "onboarding/onboarding.h"
#include "preferences/settings.h"
#include "preferences/start_at_sign_in.h"
#include "window_rules/tray_items.h"

namespace varno::onboarding {
namespace {

constexpr std::string_view sign_in_again = "Sign in again to finish setup";

// The proposal of the page's check box: a policy decides; a computer where no choice was ever applied
// proposes starting at sign-in; otherwise whatever is registered now.
bool proposed_start_at_sign_in(shell::Application& app, const Onboarding& onboarding) {
  if (const auto policy = app.state().get<preferences::Settings>().start_at_sign_in_policy) return *policy;
  if (!preferences::autostart_marker_exists(onboarding.folder)) return true;
  const auto registered = app.state().get<preferences::StartAtSignInRegistrar>().is_enabled();
  // A registration state that cannot be read is proposed as off.
  return registered && *registered;
}

}  // namespace

Result<shell::ReplyValue> onboarding_state(shell::Application& app) {
  auto& onboarding = app.state().get<Onboarding>();
  const auto user = onboarding.session.get();
  if (!user) return Error{std::string(sign_in_again)};
  shell::ReplyValue state = shell::ReplyValue::object();
  state["name"] = user->name;
  state["startAtSignIn"] = proposed_start_at_sign_in(app, onboarding);
  // Tells the page that a policy sets the choice, whichever value it has.
  state["startupManaged"] = app.state().get<preferences::Settings>().start_at_sign_in_policy.has_value();
  return state;
}

Result<shell::ReplyValue> finish_onboarding(shell::Application& app, shell::Window& caller, bool start_at_sign_in) {
  auto& onboarding = app.state().get<Onboarding>();
  const auto user = onboarding.session.get();
  if (!user) return Error{std::string(sign_in_again)};

  // Applied before anything is saved, so a failure here leaves the account unfinished. The value
  // that took effect, not the one asked for, later sets the tray mark.
  const auto effective =
      preferences::apply_start_at_sign_in(app.state().get<preferences::Settings>(),
                                          app.state().get<preferences::StartAtSignInRegistrar>(), start_at_sign_in);
  if (!effective) return Error{effective.error()};

  // Held to the end, so a sign-in report waits for the finish; the in-memory set changes only once both
  // files are written.
  auto completed = onboarding.completed.lock();
  // Works on a copy, so a failed write leaves the set in memory as it was. If only the marker
  // fails, the file already lists the user; trying again inserts the same id, which a set keeps
  // once.
  auto updated = *completed;
  updated.insert(user->id);
  if (auto saved = write_history(onboarding.folder, updated); !saved) return Error{saved.error()};
  // From now on proposed_start_at_sign_in no longer falls back to true but, without a policy,
  // reports what is registered.
  if (!preferences::write_autostart_marker(onboarding.folder)) return Error{"Cannot save startup preference"};
  *completed = std::move(updated);
  // Must come before show_primary_window below: the setup window is only hidden, and with the flag
  // still set that call would bring it back.
  onboarding.setup_pending.set(false);

  if (auto startup = app.state().find<app::StartupItem>(); startup && startup->item) {
    (void)startup->item->set_checked(*effective);
  }
  // By now the setup is recorded as finished, so this error concerns only the window.
  if (!caller.hide()) return Error{"Cannot close setup"};
  app.state().get<ProgramViews>().show_primary_window();
  return shell::ReplyValue(nullptr);
}

Result<shell::ReplyValue> test_desktop_notification(shell::Application& app) {
  // Shown whatever the mute and the quiet hours say.
  auto shown = delivery::show_desktop_notification(
      app, "You\u2019re connected to Varno",
      "Your desktop alerts will appear here, even when the Varno window is closed.", std::nullopt);
  if (!shown) return Error{shown.error()};
  return shell::ReplyValue(nullptr);
}

Result<shell::ReplyValue> open_notification_settings(shell::Application& app) {
  // The error text asks the user to open the settings by hand.
  if (!app.opener().open_notification_settings()) return Error{"Open your system notification settings."};
  return shell::ReplyValue(nullptr);
}

}  // namespace varno::onboarding
