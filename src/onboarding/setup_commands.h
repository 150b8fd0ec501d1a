#pragma once

// The setup page's four commands, run on the main thread after the page-command dispatcher has read their
// arguments and its window guard has admitted the calling window. Success is the JSON reply (null or an
// object); a failure is the sentence the page shows.

#include "common/result.h"
#include "shell/application.h"
#include "shell/commands.h"
#include "shell/window.h"

namespace varno::onboarding {

// The user's name and the start-at-sign-in proposal, as an object whose keys keep this order: "name",
// "startAtSignIn", "startupManaged".
Result<shell::ReplyValue> onboarding_state(shell::Application& app);
Result<shell::ReplyValue> finish_onboarding(shell::Application& app, shell::Window& caller, bool start_at_sign_in);
Result<shell::ReplyValue> test_desktop_notification(shell::Application& app);
Result<shell::ReplyValue> open_notification_settings(shell::Application& app);

}  // namespace varno::onboarding
