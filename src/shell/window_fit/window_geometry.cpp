#include "shell/window_fit/window_geometry.h"

#include <gdk/gdkx.h>

#include <vector>

namespace varno::shell::gtk {
namespace {

bool on_x11(GtkWindow* window) { return GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window))); }

// Where a window opens: window managers open new windows on the monitor of the pointer, which only X11 lets
// a program see; else the primary monitor, where there is one.
GdkMonitor* opening_monitor(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (on_x11(window)) {
    if (GdkSeat* seat = gdk_display_get_default_seat(display); seat && gdk_seat_get_pointer(seat)) {
      int x = 0, y = 0;
      gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
      if (GdkMonitor* under_pointer = gdk_display_get_monitor_at_point(display, x, y)) return under_pointer;
    }
  }
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
  return gdk_display_get_monitor(display, 0);
}

ScreenArea work_area(GdkMonitor* monitor) {
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return {area.x, area.y, area.width, area.height};
}

Size minimum_size(GtkWidget* widget) {
  GtkRequisition minimum;
  gtk_widget_get_preferred_size(widget, &minimum, nullptr);
  return {minimum.width, minimum.height};
}

}  // namespace

WindowGeometry::WindowGeometry(GtkWindow* window, GtkWidget* content, WindowSizes sizes, Placement placement)
    : window_(window), content_(content), wanted_(sizes), placement_(placement) {
  // GTK adds the title bar and the frame to both sizes.
  if (wanted_.min_inner) gtk_widget_set_size_request(content_, wanted_.min_inner->width, wanted_.min_inner->height);
  gtk_window_set_default_size(window_, wanted_.inner.width, wanted_.inner.height);
  // On X11 a centred window is centred on the monitor it was fitted to, below.
  if (placement_ == Placement::centred && !on_x11(window_)) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
}

void WindowGeometry::before_show() {
  if (gtk_widget_get_visible(GTK_WIDGET(window_))) return;
  if (!fitted_) {
    fitted_ = true;
    fit_to_monitor();
  } else if (kept_place_) {
    restore_place();
  }
}

void WindowGeometry::before_hide() {
  if (!gtk_widget_get_mapped(GTK_WIDGET(window_)) || !on_x11(window_)) return;
  ScreenPoint place;
  gtk_window_get_position(window_, &place.x, &place.y);
  kept_place_ = place;
}

void WindowGeometry::fit_to_monitor() {
  GdkMonitor* monitor = opening_monitor(window_);
  if (!monitor) return;
  // The title bar and the frame as the toolkit draws them on this screen, which it decides when the window is
  // realized, measured with the content asking for the whole inner size so that it, not the title bar, sets
  // the width. Under a compositor this counts the shadow around the frame too: such a window keeps a few
  // pixels more room than it needs.
  gtk_widget_realize(GTK_WIDGET(window_));
  gtk_widget_set_size_request(content_, wanted_.inner.width, wanted_.inner.height);
  const Size whole = minimum_size(GTK_WIDGET(window_));
  const Size inner = minimum_size(content_);
  const Size chrome{whole.width - inner.width, whole.height - inner.height};

  const ScreenArea area = work_area(monitor);
  const WindowSizes fitted = fit_to_work_area(wanted_, chrome, {area.width, area.height});
  if (fitted.min_inner)
    gtk_widget_set_size_request(content_, fitted.min_inner->width, fitted.min_inner->height);
  else
    gtk_widget_set_size_request(content_, -1, -1);
  gtk_window_set_default_size(window_, fitted.inner.width, fitted.inner.height);
  if (placement_ == Placement::centred && on_x11(window_)) {
    const ScreenPoint corner =
        centred_in(area, {fitted.inner.width + chrome.width, fitted.inner.height + chrome.height});
    // GTK places a window by its title bar and content, inside the edge it draws evenly around them.
    const int title_bar = minimum_size(gtk_window_get_titlebar(window_)).height;
    gtk_window_move(window_, corner.x + chrome.width / 2, corner.y + (chrome.height - title_bar) / 2);
  }
}

// The size stays as it was; the place only when some of the window is still on a monitor.
void WindowGeometry::restore_place() const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  std::vector<ScreenArea> areas;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    areas.push_back(work_area(gdk_display_get_monitor(display, i)));
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  if (lies_on({kept_place_->x, kept_place_->y, width, height}, areas))
    gtk_window_move(window_, kept_place_->x, kept_place_->y);
}

}  // namespace varno::shell::gtk
