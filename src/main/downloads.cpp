#include "main/downloads.h"

#include "delivery/toasts.h"
#include "shell/runtime/runtime.h"
#include "url/url.h"

namespace varno::app {
namespace {

shell::Task<void> tell_download_ended(shell::Application& app, shell::DownloadEnd end) {
  const auto& icon = app.state().get<delivery::NotificationIcon>();
  shell::NotificationClickHandler on_click = [] {};
  if (end.complete) on_click = [&app, file = url::file_url(end.file.string())] { (void)app.opener().open(file); };
  (void)app.notifier().show(end.complete ? kDownloadComplete : kDownloadFailed, end.file.filename().string(),
                            icon.path, std::move(on_click));
  co_return;
}

}  // namespace

void on_main_download_ended(shell::Application& app, const shell::DownloadEnd& end) {
  app.state().get<shell::Runtime>().spawn(tell_download_ended(app, end));
}

}  // namespace varno::app
