/*
 * Shows notifications and handles their clicks. A click handler only spawns a task on the runtime;
 * the task compares the target's account and session cookie with the current ones, navigates on a
 * match, and then reveals the program in either case.
 */
#include "delivery/toasts.h"

#include "common/program_views.h"
#include "delivery/session_cookie.h"
#include "preferences/settings.h"
#include "shell/runtime/runtime.h"

namespace varno::delivery {
namespace {

// The main window goes to the link only while the batch's account and the session are the current ones.
shell::Task<void> open_link_if_same_session(shell::Application& app, const ToastTarget& target) {
  auto main = app.window(kMainWindow);
  if (!main) co_return;
  const auto audience = app.state().get<preferences::Settings>().current_audience.get();
  // The account is compared first, so a mismatch ends here without reading the cookie.
  if (!audience || *audience != target.audience) co_return;
  auto session = co_await read_web_session(main, target.link);
  if (session && *session == target.session_cookie) (void)main->navigate(target.link);
}

}  // namespace

Result<void> show_desktop_notification(shell::Application& app, const std::string& title, const std::string& body,
                                       std::optional<ToastTarget> target) {
  const auto& icon = app.state().get<NotificationIcon>();
  return app.notifier().show(title, body, icon.path, [&app, target = std::move(target)] {
    // The task takes its own copy of the target, so it doesn't depend on the handler living on.
    app.state().get<shell::Runtime>().spawn(navigate_main_if_same_session(app, target));
  });
}

shell::Task<void> navigate_main_if_same_session(shell::Application& app, std::optional<ToastTarget> target) {
  if (target) co_await open_link_if_same_session(app, *target);
  if (auto views = app.state().find<ProgramViews>()) views->show_primary_window();
}

}  // namespace varno::delivery
