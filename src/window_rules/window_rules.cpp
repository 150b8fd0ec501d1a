#include "window_rules/window_rules.h"

#include "shell/app_origin.h"

namespace varno::app {
namespace {

bool is_web_or_mail(const url::Url& u) { return u.scheme == "http" || u.scheme == "https" || u.scheme == "mailto"; }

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

std::optional<std::string> main_permission_question(const url::Origin& service,
                                                    const shell::PermissionRequest& request) {
  const auto page = url::parse(request.page_url);
  if (!page || url::origin(*page) != service) return std::nullopt;
  switch (request.kind) {
    case shell::PermissionKind::microphone: return "Allow Varno to use your microphone?";
    case shell::PermissionKind::camera: return "Allow Varno to use your camera?";
    case shell::PermissionKind::microphone_and_camera: return "Allow Varno to use your microphone and camera?";
    case shell::PermissionKind::screen: return "Allow Varno to share your screen?";
    case shell::PermissionKind::other: return std::nullopt;
  }
  return std::nullopt;
}

void deny_new_window(const std::string&) {}

void style_window_frame(shell::Window& window) {
  window.style_frame(kWindowFrame);
}

void hide_on_close(const std::shared_ptr<shell::Window>& window) {
  std::weak_ptr<shell::Window> weak = window;
  (void)window->on_close_request([weak] {
    if (auto w = weak.lock()) (void)w->hide();
    return false;
  });
}

shell::Result<std::shared_ptr<shell::Window>> build_local_window(shell::Application& app, LocalWindow window) {
  auto built = app.build_window({
      .label = std::string(window.label),
      .title = std::move(window.title),
      .content = shell::AppPage{std::move(window.page)},
      .inner_size = window.inner_size,
      .min_inner_size = window.min_inner_size,
      .placement = shell::Placement::centred,
      .visible = false,
      .dark_theme = true,
      .background = kWindowBackground,
      .zoom_keys = true,
      .navigation_rule = [](const shell::Navigation& n) { return is_app_origin(n.url); },
      .new_window_rule = deny_new_window,
  });
  if (built) style_window_frame(**built);
  return built;
}

}  // namespace varno::app
