/*
 * Drives WebKit's find controller from a GTK search bar packed above the webview. Opening, closing
 * and stepping go through the bar's search mode, which also tells whether the bar is open; its
 * change notification does the clean-up. The entry's signals start searches and step between
 * matches. The callbacks hold a raw pointer to the FindBar, so it must outlive the widgets'
 * signals.
 */
#include "shell/gtk/find_bar.h"

#include <glib.h>

namespace varno::shell::gtk {
namespace {

constexpr guint32 kFindOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

}  // namespace

FindBar::FindBar(WebKitWebView* webview) : webview_(webview) {
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box_), GTK_WIDGET(webview_), TRUE, TRUE, 0);
  gtk_widget_show(box_);
}

// The bar is hidden until it is first opened: built then, so that the window's first frame does not wait for
// its entry and buttons and their icons.
void FindBar::build_bar() {
  bar_ = gtk_search_bar_new();
  entry_ = gtk_search_entry_new();
  gtk_entry_set_width_chars(GTK_ENTRY(entry_), 32);
  gtk_container_add(GTK_CONTAINER(bar_), entry_);
  gtk_search_bar_connect_entry(GTK_SEARCH_BAR(bar_), GTK_ENTRY(entry_));
  gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(bar_), TRUE);
  gtk_box_pack_start(GTK_BOX(box_), bar_, FALSE, FALSE, 0);
  // The webview was packed first, so the new bar is moved to position 0 to sit above it.
  gtk_box_reorder_child(GTK_BOX(box_), bar_, 0);
  gtk_widget_show_all(bar_);

  g_signal_connect(entry_, "search-changed", G_CALLBACK(on_search_changed), this);
  g_signal_connect(entry_, "key-press-event", G_CALLBACK(on_entry_key), this);
  g_signal_connect(bar_, "notify::search-mode-enabled", G_CALLBACK(on_search_mode), this);
}

bool FindBar::is_open() const { return bar_ && gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar_)); }

void FindBar::open() {
  if (!bar_) build_bar();
  gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_), TRUE);
  gtk_widget_grab_focus(entry_);
  // Selecting the whole text lets typing replace what an open bar already holds.
  gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
}

void FindBar::next() {
  // With the bar closed there is no search to step through, so the key opens it instead.
  if (!is_open()) return open();
  webkit_find_controller_search_next(webkit_web_view_get_find_controller(webview_));
}

void FindBar::previous() {
  if (!is_open()) return open();
  webkit_find_controller_search_previous(webkit_web_view_get_find_controller(webview_));
}

void FindBar::close() {
  if (bar_) gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_), FALSE);
}

void FindBar::on_search_changed(GtkSearchEntry* entry, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  WebKitFindController* finder = webkit_web_view_get_find_controller(self->webview_);
  const char* text = gtk_entry_get_text(GTK_ENTRY(entry));
  // Searching stops on an empty entry, which also takes the old highlights off the page.
  if (!text || !*text) {
    webkit_find_controller_search_finish(finder);
    return;
  }
  webkit_find_controller_search(finder, text, kFindOptions, G_MAXUINT);
}

// Clean-up hangs on the property and not on close(), because the bar's own close button and Escape
// end search mode without calling close(). The notification also comes on opening, hence the early
// return.
void FindBar::on_search_mode(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  if (self->is_open()) return;
  webkit_find_controller_search_finish(webkit_web_view_get_find_controller(self->webview_));
  gtk_widget_grab_focus(GTK_WIDGET(self->webview_));
}

gboolean FindBar::on_entry_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  // FALSE lets other keys go on to the entry, so typing still works.
  if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter) return FALSE;
  if (event->state & GDK_SHIFT_MASK)
    self->previous();
  else
    self->next();
  return TRUE;
}

}  // namespace varno::shell::gtk
