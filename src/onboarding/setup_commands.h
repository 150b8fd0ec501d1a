#pragma once

// The setup page's four commands, run on the main thread after the page-command dispatcher has read their
// arguments and its window guard has admitted the calling window. Success is the JSON reply (null or an
// object); a failure is the sentence the page shows.

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "shell/application.h"
#include "shell/window.h"

namespace varno::onboarding {

Result<nlohmann::json> onboarding_state(shell::Application& app);
Result<nlohmann::json> finish_onboarding(shell::Application& app, shell::Window& caller, bool start_at_sign_in);
Result<nlohmann::json> test_desktop_notification(shell::Application& app);
Result<nlohmann::json> open_notification_settings(shell::Application& app);

}  // namespace varno::onboarding
