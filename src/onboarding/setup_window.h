#pragma once

// The setup window's life: when it opens for a signed-in account that has not finished the setup, and what a
// sign-out undoes.

#include "common/result.h"
#include "delivery/service_records.h"
#include "shell/application.h"
#include "shell/runtime/task.h"

namespace varno::onboarding {

// Builds or reuses the setup window for the stored user, marks a setup as pending and hides the main window.
// Any thread but the main thread.
Result<void> open_setup_window(shell::Application& app);

// After every session check that found a signed-in user: switches the current account and opens the setup
// window when that account has not finished it. A user who must change the password counts as signed out.
Result<void> on_session_changed(shell::Application& app, delivery::User user);

// Nobody is signed in: no current account, no stored user, no pending setup, the setup window hidden.
void reset_onboarding_session(shell::Application& app);

// The task behind the tray's "Getting started".
shell::Task<void> open_onboarding_window_task(shell::Application& app);

}  // namespace varno::onboarding
