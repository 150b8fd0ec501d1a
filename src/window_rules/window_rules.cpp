/*
 * Decides from the parsed address where a window may navigate, which links leave it and which
 * device requests are put to the user, and builds the local windows with such rules installed. An
 * address that does not parse is turned down. The main window's navigation and permission rules
 * compare origins with the service's, while the local windows rely on is_app_origin.
 */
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

shell::NavigationAnswer on_main_navigation(const url::Origin& service, const shell::Navigation& navigation) {
  using enum shell::NavigationAnswer;
  const auto u = url::parse(navigation.url);
  if (!u) return refuse;
  if (url::origin(*u) == service) return allow;
  // What may be a frame's load never opens a program.
  return navigation.source != shell::NavigationSource::unknown && is_web_or_mail(*u) ? hand_to_opener : refuse;
}

bool on_main_new_window(const std::string& text) {
  const auto u = url::parse(text);
  return u && is_web_or_mail(*u);
}

shell::NavigationAnswer on_local_navigation(const shell::Navigation& navigation) {
  return is_app_origin(navigation.url) ? shell::NavigationAnswer::allow : shell::NavigationAnswer::refuse;
}

std::optional<std::string> main_permission_question(const url::Origin& service,
                                                    const shell::PermissionRequest& request) {
  const auto page = url::parse(request.page_url);
  // A page with an opaque origin also ends here, since an empty optional differs from `service`.
  if (!page || url::origin(*page) != service) return std::nullopt;
  switch (request.kind) {
    case shell::PermissionKind::microphone: return "Allow Varno to use your microphone?";
    case shell::PermissionKind::camera: return "Allow Varno to use your camera?";
    case shell::PermissionKind::microphone_and_camera: return "Allow Varno to use your microphone and camera?";
    case shell::PermissionKind::screen: return "Allow Varno to share your screen?";
    case shell::PermissionKind::other: return std::nullopt;
  }
  // Reached only when `kind` holds a value outside the enumerators; it is refused as `other` is.
  return std::nullopt;
}

bool deny_new_window(const std::string&) { return false; }

void style_window_frame(shell::Window& window) {
  window.style_frame(kWindowFrame);
}

void hide_on_close(const std::shared_ptr<shell::Window>& window) {
  // Held weakly, so that the window's own close handler does not keep it alive.
  std::weak_ptr<shell::Window> weak = window;
  (void)window->on_close_request([weak] {
    if (auto w = weak.lock()) (void)w->hide();
    return false;
  });
}

// `window` is taken by value because its title and page are moved into the attributes. A failed
// build passes its error on and skips the frame.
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
      .navigation_rule = on_local_navigation,
      .new_window_rule = deny_new_window,
  });
  if (built) style_window_frame(**built);
  return built;
}

}  // namespace varno::app
