#pragma once

// The notification-area menu shown by the program itself, for hosts that ask the icon to show it rather than
// draw the exported menu. Internal to the layer.

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "shell/tray_menu.h"

namespace varno::shell::gtk {

// On X11 a menu popped up where the host was clicked. Elsewhere (on Wayland no program may place a popup over
// another's surface) a small window of its own with the same items, which Escape or the loss of the focus
// closes. It shows `menu` as it is at each refresh. Main thread only.
class TrayPopup final : public TrayMenuPopup {
 public:
  TrayPopup(const TrayMenu& menu, std::string title, TrayMenuChoice choose);
  ~TrayPopup() override;
  TrayPopup(const TrayPopup&) = delete;
  TrayPopup& operator=(const TrayPopup&) = delete;

  void show(int x, int y) override;
  void refresh() override;

 private:
  void pop_up_menu(int x, int y);
  void present_window();
  void build_menu();
  void build_window();
  void close_window();
  // The user chose the item shown by `widget`.
  void chosen(GtkWidget* widget);

  static void on_menu_item_activated(GtkMenuItem* widget, gpointer self);
  static void on_button_clicked(GtkButton* widget, gpointer self);
  static void on_menu_deactivated(GtkMenuShell*, gpointer self);
  static gboolean on_window_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static void on_window_activity(GObject* window, GParamSpec*, gpointer self);
  static gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer self);

  const TrayMenu& menu_;
  const std::string title_;
  const TrayMenuChoice choose_;
  // X11: the menu, and the invisible window it is popped up from, placed where the host was clicked.
  GtkWidget* popup_menu_ = nullptr;
  GtkWidget* anchor_ = nullptr;
  // Elsewhere: the window.
  GtkWidget* window_ = nullptr;
  bool window_was_active_ = false;
  // The shown items, one per entry of menu_, in the menu or the window.
  std::vector<GtkWidget*> items_;
};

}  // namespace varno::shell::gtk
