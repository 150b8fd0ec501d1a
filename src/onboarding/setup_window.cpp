/*
 * Opens, reuses and hides the setup window as accounts change. A session check switches the
 * current account, compares the user with the stored one and with the completed set, then opens
 * the window if setup is due; a reset clears that state and may bring the main window back. Both
 * work on the shared Onboarding state, whose fields are locked one after another, not all
 * together.
 */
#include "onboarding/setup_window.h"

#include <utility>

#include "common/program_views.h"
#include "delivery/connection_status.h"
#include "onboarding/onboarding.h"
#include "preferences/settings.h"
#include "window_rules/text_size.h"
#include "window_rules/window_rules.h"

namespace varno::onboarding {
namespace {

void switch_account(shell::Application& app, std::optional<std::string> account) {
  preferences::set_preferences_account(app.state().get<preferences::Settings>(), app.state().get<ProgramViews>(),
                                       std::move(account));
}

// Builds the setup window hidden with its rules and handlers, then shows it.
Result<void> build_setup_window(shell::Application& app) {
  auto built = app::build_local_window(app, {.label = kSetupWindow,
                                             .title = "Welcome to Varno",
                                             .page = "index.html",
                                             .inner_size = {1040, 780},
                                             .min_inner_size = {740, 660}});
  if (!built) return Error{"Cannot open desktop setup: " + built.error()};
  auto& window = *built;
  if (auto attached = app::attach_zoom_handlers(app, window); !attached) return attached;
  // Zoom applied at an account switch could not reach a window that was not built yet, so it is
  // applied again while this one is still hidden.
  app.state().get<ProgramViews>().apply_zoom_to_windows();
  app::hide_on_close(window);
  return window->show();
}

}  // namespace

Result<void> open_setup_window(shell::Application& app) {
  auto& onboarding = app.state().get<Onboarding>();
  if (!onboarding.session.get()) return Error{"Sign in to Varno to open the introduction"};
  // Stays set whatever happens below.
  onboarding.setup_pending.set(true);

  if (auto existing = app.window(kSetupWindow)) {
    if (!existing->reload()) return Error{"Cannot reload desktop setup"};
    if (!existing->show()) return Error{"Cannot open desktop setup"};
    (void)existing->focus();
  } else if (auto built = build_setup_window(app); !built) {
    return built;
  }
  // Comes last: the failures above return first, so the main window stays up when the setup cannot
  // be shown.
  if (auto main = app.window(kMainWindow)) (void)main->hide();
  return {};
}

Result<void> on_session_changed(shell::Application& app, delivery::User user) {
  if (user.mustChangePassword) {
    reset_onboarding_session(app);
    return {};
  }
  switch_account(app, user.id);

  // One lock at a time.
  auto& onboarding = app.state().get<Onboarding>();
  bool changed;
  {
    // Must come before the set below, which replaces the stored user. With ann stored, a check for
    // ann gives false and one for bob gives true.
    const auto stored = onboarding.session.lock();
    changed = !stored->has_value() || (*stored)->id != user.id;
  }
  // Read before the user is moved from.
  const bool needs_setup = !onboarding.completed.lock()->contains(user.id);
  onboarding.session.set(std::move(user));

  // A closed setup window is not brought back for the same account by a reconnect.
  if (needs_setup && (changed || !app.window(kSetupWindow))) return open_setup_window(app);
  return {};
}

void reset_onboarding_session(shell::Application& app) {
  switch_account(app, std::nullopt);
  auto& onboarding = app.state().get<Onboarding>();
  onboarding.session.set(std::nullopt);
  // Reads and clears the flag under one lock; the old value decides below whether the main window
  // returns.
  const bool was_pending = std::exchange(*onboarding.setup_pending.lock(), false);

  auto setup = app.window(kSetupWindow);
  if (!setup) return;
  // Asked before hiding, which would turn the answer to false; a failed query counts as not
  // visible.
  const auto visible = setup->is_visible();
  const bool was_visible = visible && *visible;
  (void)setup->hide();
  // No setup is pending any more: this brings the main window.
  if (was_pending && was_visible) app.state().get<ProgramViews>().show_primary_window();
}

shell::Task<void> open_onboarding_window_task(shell::Application& app) {
  if (auto opened = open_setup_window(app); !opened) {
    delivery::set_connection_status(app, opened.error());
    app.state().get<ProgramViews>().show_primary_window();
  }
  co_return;
}

}  // namespace varno::onboarding
