#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace varno::shell::gtk {

// A find bar above a webview: what is typed is searched in the page as it changes, case-insensitively and
// wrapping round; Enter and F3 go to the next match, Shift+Enter and Shift+F3 to the previous one.
class FindBar {
 public:
  // Puts the bar and the webview in a box, the widget to add to the window in place of the webview.
  explicit FindBar(WebKitWebView* webview);
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;

  GtkWidget* widget() const { return box_; }
  bool is_open() const;
  // Opens the bar with the typing in it.
  void open();
  void next();
  void previous();
  // Clears the page's highlights and gives the keys back to the page.
  void close();

 private:
  void build_bar();
  static void on_search_changed(GtkSearchEntry* entry, gpointer self);
  static void on_search_mode(GObject*, GParamSpec*, gpointer self);
  static gboolean on_entry_key(GtkWidget*, GdkEventKey* event, gpointer self);

  WebKitWebView* webview_;
  GtkWidget* box_;
  GtkWidget* bar_ = nullptr;  // built when first opened
  GtkWidget* entry_ = nullptr;
};

}  // namespace varno::shell::gtk
