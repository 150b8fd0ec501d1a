#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "shell/window_fit/window_fit.h"
#include "shell/window.h"

namespace varno::shell::gtk {

// A toplevel's size and place. It opens fitted to the work area of the monitor it opens on (its title bar
// and frame count against it) and, on X11, comes back where it was when it is shown again after being
// hidden: a window manager places a window anew at every map. On Wayland the compositor places windows.
// Main thread only.
class WindowGeometry {
 public:
  // `content`: the widget whose size the sizes are (the webview).
  WindowGeometry(GtkWindow* window, GtkWidget* content, WindowSizes sizes, Placement placement);

  // Before each show; nothing while the window is visible.
  void before_show();
  // Before each hide.
  void before_hide();

 private:
  void fit_to_monitor();
  void restore_place() const;

  GtkWindow* window_;
  GtkWidget* content_;
  WindowSizes wanted_;
  Placement placement_;
  bool fitted_ = false;
  std::optional<ScreenPoint> kept_place_;  // where the window was when last hidden, on X11
};

}  // namespace varno::shell::gtk
