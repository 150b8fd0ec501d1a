#include "main/windows.h"

#include "delivery/connection_status.h"
#include "shell/app_origin.h"

namespace varno::app {
namespace {

constexpr shell::Rgba kBackground{0x12, 0x12, 0x12, 0xFF};

bool is_web_or_mail(const url::Url& u) { return u.scheme == "http" || u.scheme == "https" || u.scheme == "mailto"; }

// Show, unminimize and focus, each result ignored.
void reveal(shell::Window& window) {
  (void)window.show();
  (void)window.unminimize();
  (void)window.focus();
}

}  // namespace

bool is_app_origin(std::string_view text) {
  const auto u = url::parse(text);
  if (!u) return false;
  if (u->scheme == shell::kAppScheme) return true;
  return (u->scheme == "http" || u->scheme == "https") && u->host == shell::kLocalAssetHost;
}

bool on_main_navigation(shell::Application& app, const url::Origin& service, const shell::Navigation& navigation) {
  const auto u = url::parse(navigation.url);
  if (!u) return false;
  if (url::origin(*u) == service) return true;
  // What may be a frame's load never opens a program.
  if (navigation.source != shell::NavigationSource::unknown && is_web_or_mail(*u))
    (void)app.opener().open(navigation.url);
  return false;
}

void on_main_new_window(shell::Application& app, const std::string& text) {
  const auto u = url::parse(text);
  if (u && is_web_or_mail(*u)) (void)app.opener().open(text);
}

void deny_new_window(const std::string&) {}

void style_window_frame(shell::Window& window) {
  window.style_frame({.caption = kBackground, .caption_text = {0xF5, 0xF5, 0xF5, 0xFF}, .border = {0x26, 0x26, 0x26, 0xFF}});
}

void hide_on_close(const std::shared_ptr<shell::Window>& window) {
  std::weak_ptr<shell::Window> weak = window;
  (void)window->on_close_request([weak] {
    if (auto w = weak.lock()) (void)w->hide();
    return false;
  });
}

shell::WindowAttributes main_window_attributes(shell::Application& app, const url::Origin& service,
                                               std::string start_url) {
  return {
      .label = std::string(kMainWindow),
      .title = "Varno",
      .content = shell::ExternalUrl{std::move(start_url)},
      .inner_size = {1280, 850},
      .min_inner_size = shell::Size{850, 600},
      .placement = shell::Placement::system_default,
      .visible = false,
      .dark_theme = true,
      .background = kBackground,
      .zoom_keys = true,
      .navigation_rule = [&app, service](const shell::Navigation& n) { return on_main_navigation(app, service, n); },
      .new_window_rule = [&app](const std::string& u) { on_main_new_window(app, u); },
  };
}

void show_primary_window(shell::Application& app) {
  // While a setup is pending its window comes first; that record arrives with the setup window.
  if (auto main = app.window(kMainWindow)) reveal(*main);
}

shell::Task<void> open_settings_window(shell::Application& app) {
  if (auto existing = app.window(kSettingsWindow)) {
    if (auto shown = existing->show(); !shown) {
      delivery::set_connection_status(app, shown.error());
      co_return;
    }
    (void)existing->unminimize();
    (void)existing->focus();
    co_return;
  }
  auto built = app.build_window({
      .label = std::string(kSettingsWindow),
      .title = "Varno desktop settings",
      .content = shell::AppPage{"settings.html"},
      .inner_size = {760, 850},
      .min_inner_size = shell::Size{560, 600},
      .placement = shell::Placement::centred,
      .visible = false,
      .dark_theme = true,
      .background = kBackground,
      .zoom_keys = true,
      .navigation_rule = [](const shell::Navigation& n) { return is_app_origin(n.url); },
      .new_window_rule = deny_new_window,
  });
  if (!built) {
    delivery::set_connection_status(app, built.error());
    co_return;
  }
  style_window_frame(**built);
  if (auto shown = (*built)->show(); !shown) delivery::set_connection_status(app, shown.error());
}

void on_second_instance(shell::Application& app, const std::vector<std::string>&, const std::string&) {
  show_primary_window(app);
}

}  // namespace varno::app
