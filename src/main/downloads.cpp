#include "main/downloads.h"

#include <filesystem>
#include <optional>

#include "delivery/toasts.h"
#include "shell/runtime/runtime.h"
#include "url/url.h"

namespace varno::app {
namespace {

// Opens the saved file; where nothing opens its type, shows it in its folder. The reason when neither worked.
std::optional<std::string> open_saved_file(shell::LinkOpener& opener, const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return "It was moved or deleted.";
  if (opener.open(url::file_url(file.string()))) return std::nullopt;
  auto shown = opener.show_in_folder(file);
  if (shown) return std::nullopt;
  return shown.error();
}

shell::Task<void> open_download(shell::Application& app, std::filesystem::path file) {
  // The opener may wait a few seconds for the desktop. A named work: GCC 12 frees a temporary's captures twice
  // in a co_await.
  auto open = [&opener = app.opener(), file] { return open_saved_file(opener, file); };
  auto failure = co_await app.state().get<shell::Runtime>().run_blocking(std::move(open));
  if (!failure) co_return;
  const auto& icon = app.state().get<delivery::NotificationIcon>();
  (void)app.notifier().show(std::string(kCouldNotOpen) + file.filename().string(), *failure, icon.path, [] {});
}

shell::Task<void> tell_download_ended(shell::Application& app, shell::DownloadEnd end) {
  const auto& icon = app.state().get<delivery::NotificationIcon>();
  shell::NotificationClickHandler on_click = [] {};
  if (end.complete)
    on_click = [&app, file = end.file] { app.state().get<shell::Runtime>().spawn(open_download(app, file)); };
  (void)app.notifier().show(end.complete ? kDownloadComplete : kDownloadFailed, end.file.filename().string(),
                            icon.path, std::move(on_click));
  co_return;
}

}  // namespace

void on_main_download_ended(shell::Application& app, const shell::DownloadEnd& end) {
  app.state().get<shell::Runtime>().spawn(tell_download_ended(app, end));
}

}  // namespace varno::app
