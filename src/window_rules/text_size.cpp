/*
 * Saves a window's zoom changes to the signed-in account's preferences and answers Ctrl+0 by
 * setting the zoom back to 1.0, through two handlers that do not keep the window alive.
 */
#include "window_rules/text_size.h"

#include <cmath>
#include <cstdio>

#include "delivery/connection_status.h"
#include "preferences/settings.h"

namespace varno::app {

void on_zoom_changed(shell::Application& app, shell::Window& window, double zoom) {
  auto& settings = app.state().get<preferences::Settings>();
  const auto account = preferences::current_account_key(settings);
  if (!account) return;  // zooming while signed out is not saved
  // With 1.0 stored, 1.0005 ends here and 1.1 goes on to be saved; an event that repeats the value
  // just saved also stops here.
  if (std::abs(preferences::current_account_preferences(settings).zoom - zoom) <= kZoomTolerance) return;
  auto saved = preferences::update_account_preferences(settings, *account,
                                                       [zoom](preferences::Preferences& p) { p.zoom = zoom; });
  if (saved) {
    (void)window.set_zoom(zoom);
  } else {
    delivery::set_connection_status(app, "Could not save text size");
  }
}

bool on_accelerator_key(shell::Window& window, const shell::KeyPress& key) {
  if (!key.control || (key.key != "0" && key.key != "KP_0")) return false;
  (void)window.set_zoom(1.0);
  return true;
}

shell::Result<void> attach_zoom_handlers(shell::Application& app, const std::shared_ptr<shell::Window>& window) {
  // A shared pointer inside the window's own handlers would keep the window alive through itself.
  // `app` is captured by reference, so it must outlive them.
  std::weak_ptr<shell::Window> weak = window;
  if (!window->on_zoom_changed([&app, weak](double zoom) {
        if (auto w = weak.lock()) on_zoom_changed(app, *w, zoom);
      })) {
    std::fprintf(stderr, "Could not attach text size persistence\n");
  }
  if (!window->on_key_press([weak](const shell::KeyPress& key) {
        auto w = weak.lock();
        return w && on_accelerator_key(*w, key);
      })) {
    std::fprintf(stderr, "Could not attach text size reset\n");
  }
  return {};
}

}  // namespace varno::app
