#include "shell/gtk/tray_popup.h"

#include <gdk/gdkx.h>

#include <algorithm>

namespace varno::shell::gtk {
namespace {

bool on_x11() { return GDK_IS_X11_DISPLAY(gdk_display_get_default()); }

}  // namespace

TrayPopup::TrayPopup(const TrayMenu& menu, std::string title, TrayMenuChoice choose)
    : menu_(menu), title_(std::move(title)), choose_(std::move(choose)) {}

TrayPopup::~TrayPopup() {
  for (GtkWidget* item : items_) g_signal_handlers_disconnect_by_data(item, this);
  if (popup_menu_) {
    g_signal_handlers_disconnect_by_data(popup_menu_, this);
    gtk_widget_destroy(popup_menu_);
    g_object_unref(popup_menu_);
  }
  if (anchor_) gtk_widget_destroy(anchor_);
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
}

void TrayPopup::show(int x, int y) {
  if (on_x11()) {
    pop_up_menu(x, y);
  } else {
    present_window();
  }
}

void TrayPopup::refresh() {
  const auto& entries = menu_.entries();
  for (std::size_t index = 0; index < items_.size() && index < entries.size(); ++index) {
    const TrayMenuEntry& entry = entries[index];
    GtkWidget* item = items_[index];
    // Setting a mark activates the widget as a click would; that is no choice of the user's.
    g_signal_handlers_block_matched(item, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    if (GTK_IS_MENU_ITEM(item)) {
      gtk_menu_item_set_label(GTK_MENU_ITEM(item), entry.text.c_str());
      if (entry.checked) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), *entry.checked);
    } else {
      gtk_label_set_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(item))), entry.text.c_str());
      if (entry.checked) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(item), *entry.checked);
    }
    gtk_widget_set_sensitive(item, entry.enabled);
    g_signal_handlers_unblock_matched(item, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
  }
}

// --- X11

void TrayPopup::build_menu() {
  popup_menu_ = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
  for (const TrayMenuEntry& entry : menu_.entries()) {
    GtkWidget* item = entry.checked ? gtk_check_menu_item_new_with_label(entry.text.c_str())
                                    : gtk_menu_item_new_with_label(entry.text.c_str());
    g_signal_connect(item, "activate", G_CALLBACK(on_menu_item_activated), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(popup_menu_), item);
    gtk_widget_show(item);
    items_.push_back(item);
  }
  g_signal_connect(popup_menu_, "deactivate", G_CALLBACK(on_menu_deactivated), this);

  // The menu needs a window to be popped up from; a one-pixel one that the menu covers.
  anchor_ = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_widget_set_size_request(anchor_, 1, 1);
}

void TrayPopup::pop_up_menu(int x, int y) {
  if (!popup_menu_) build_menu();
  refresh();
  // The host names the place in the screen's pixels; GTK places windows in its own, a scale factor larger.
  const int scale = std::max(1, gdk_window_get_scale_factor(gdk_get_default_root_window()));
  gtk_window_move(GTK_WINDOW(anchor_), x / scale, y / scale);
  gtk_widget_show(anchor_);
  // The host's click came over the bus, not as an event of ours: the menu grabs the pointer for a click that
  // has ended, at the time the server takes it.
  GdkWindow* anchor = gtk_widget_get_window(anchor_);
  GdkEvent* click = gdk_event_new(GDK_BUTTON_RELEASE);
  click->button.window = GDK_WINDOW(g_object_ref(anchor));
  click->button.time = GDK_CURRENT_TIME;
  click->button.button = GDK_BUTTON_SECONDARY;
  gdk_event_set_device(click, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(anchor))));
  const GdkRectangle where{0, 0, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(popup_menu_), anchor, &where, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         click);
  gdk_event_free(click);
}

void TrayPopup::on_menu_item_activated(GtkMenuItem* widget, gpointer self) {
  static_cast<TrayPopup*>(self)->chosen(GTK_WIDGET(widget));
}

void TrayPopup::on_menu_deactivated(GtkMenuShell*, gpointer data) {
  auto* self = static_cast<TrayPopup*>(data);
  gtk_widget_hide(self->anchor_);
}

// --- Elsewhere

void TrayPopup::build_window() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), title_.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
  gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(box), GTK_STYLE_CLASS_MENU);
  for (const TrayMenuEntry& entry : menu_.entries()) {
    // A label of our own, which stays: a button makes its own anew, centred, at each change of its text.
    GtkWidget* item = entry.checked ? gtk_check_button_new() : gtk_button_new();
    GtkWidget* label = gtk_label_new(entry.text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_container_add(GTK_CONTAINER(item), label);
    if (!entry.checked) gtk_button_set_relief(GTK_BUTTON(item), GTK_RELIEF_NONE);
    g_signal_connect(item, "clicked", G_CALLBACK(on_button_clicked), this);
    gtk_box_pack_start(GTK_BOX(box), item, FALSE, FALSE, 0);
    items_.push_back(item);
  }
  gtk_container_add(GTK_CONTAINER(window_), box);
  gtk_widget_show_all(box);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_window_key), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_window_activity), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_window_delete), this);
}

void TrayPopup::present_window() {
  if (!window_) build_window();
  refresh();
  // Mapped anew, so that the compositor gives it the focus as it does a new window: one still shown lost the
  // focus or never had it (else it would have closed), and a compositor need not hand it to one that asks.
  close_window();
  // The keyboard starts at the top, as in a menu, not where the last choice left it.
  gtk_window_set_focus(GTK_WINDOW(window_), nullptr);
  gtk_window_present(GTK_WINDOW(window_));
}

void TrayPopup::close_window() {
  window_was_active_ = false;
  gtk_widget_hide(window_);
}

void TrayPopup::on_button_clicked(GtkButton* widget, gpointer data) {
  auto* self = static_cast<TrayPopup*>(data);
  self->close_window();  // first, so that a window the choice opens takes the focus
  self->chosen(GTK_WIDGET(widget));
}

gboolean TrayPopup::on_window_key(GtkWidget* window, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<TrayPopup*>(data);
  switch (event->keyval) {
    case GDK_KEY_Escape:
      self->close_window();
      return TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_space: {
      // Chosen at the press, as in a menu: a button's own activation waits for the key's release under a
      // keyboard grab, and on Wayland the click it promises never came.
      GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
      if (!focus || std::find(self->items_.begin(), self->items_.end(), focus) == self->items_.end()) return FALSE;
      if (gtk_widget_is_sensitive(focus)) gtk_button_clicked(GTK_BUTTON(focus));
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Closed when it loses the focus, as a menu is when the user looks elsewhere.
void TrayPopup::on_window_activity(GObject* window, GParamSpec*, gpointer data) {
  auto* self = static_cast<TrayPopup*>(data);
  if (gtk_window_is_active(GTK_WINDOW(window))) {
    self->window_was_active_ = true;
  } else if (self->window_was_active_) {
    self->close_window();
  }
}

gboolean TrayPopup::on_window_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<TrayPopup*>(data)->close_window();
  return TRUE;  // kept for the next time
}

// --- Both

void TrayPopup::chosen(GtkWidget* widget) {
  auto found = std::find(items_.begin(), items_.end(), widget);
  if (found == items_.end()) return;
  choose_(menu_.entries()[static_cast<std::size_t>(found - items_.begin())].id);
  // The widget flipped its own mark; the record says whether the choice went through.
  refresh();
}

}  // namespace varno::shell::gtk
