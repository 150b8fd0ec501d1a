#include "shell/gtk/new_window_requests.h"

#include <utility>

namespace varno::shell::gtk {

NewWindowRequests::NewWindowRequests(WebKitWebView* webview, NewWindowRule rule)
    : webview_(webview), rule_(std::move(rule)) {
  // Before the webview's own handlers, which pass the press on to the page.
  for (const char* signal : {"button-press-event", "key-press-event", "touch-event"})
    g_signal_connect(webview_, signal, G_CALLBACK(on_press), this);
  g_signal_connect(webview_, "context-menu", G_CALLBACK(on_context_menu), this);
}

NewWindowRequests::~NewWindowRequests() { g_signal_handlers_disconnect_by_data(webview_, this); }

void NewWindowRequests::request(WebKitNavigationAction* action) {
  const bool gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
  if (!gate_.allow(NewWindowGate::Clock::now(), gesture) || !rule_) return;
  const char* url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  rule_(url ? url : "");
}

// A double click's own event (GDK_2BUTTON_PRESS) is no press: each of its two clicks brought one.
gboolean NewWindowRequests::on_press(GtkWidget*, GdkEvent* event, gpointer data) {
  const GdkEventType type = gdk_event_get_event_type(event);
  if (type == GDK_BUTTON_PRESS || type == GDK_KEY_PRESS || type == GDK_TOUCH_BEGIN)
    static_cast<NewWindowRequests*>(data)->gate_.user_pressed();
  return FALSE;
}

gboolean NewWindowRequests::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                            gpointer data) {
  static_cast<NewWindowRequests*>(data)->gate_.menu_shown();
  return FALSE;  // the menu is shown
}

}  // namespace varno::shell::gtk
