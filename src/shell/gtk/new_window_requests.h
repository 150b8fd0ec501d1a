#pragma once

#include <webkit2/webkit2.h>

#include "shell/internal/new_window_gate.h"
#include "shell/window.h"

namespace varno::shell::gtk {

// Tells a window's new-window rule of the page's requests for a window that NewWindowGate lets through, as it
// watches the presses the page receives and its context menu; the others are refused without a word. Main
// thread.
class NewWindowRequests {
 public:
  NewWindowRequests(WebKitWebView* webview, NewWindowRule rule);
  ~NewWindowRequests();
  NewWindowRequests(const NewWindowRequests&) = delete;
  NewWindowRequests& operator=(const NewWindowRequests&) = delete;

  // A link with a target, a script or the context menu asks for a window; none opens.
  void request(WebKitNavigationAction* action);

 private:
  static gboolean on_press(GtkWidget*, GdkEvent* event, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer self);

  WebKitWebView* webview_;
  NewWindowRule rule_;
  NewWindowGate gate_;
};

}  // namespace varno::shell::gtk
