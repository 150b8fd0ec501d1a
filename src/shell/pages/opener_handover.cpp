#include "shell/pages/opener_handover.h"

namespace varno::shell::gtk {

OpenerHandover::OpenerHandover(GtkWindow* window, WebKitWebView* webview, LinkOpener& opener)
    : window_(window), webview_(webview), opener_(opener) {
  // Before the webview's own handlers, which pass the event on to the page.
  for (const char* signal : {"button-press-event", "touch-event", "key-press-event", "key-release-event",
                             "focus-out-event"})
    g_signal_connect(webview_, signal, G_CALLBACK(on_event), this);
  g_signal_connect(webview_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(webview_, "context-menu-dismissed", G_CALLBACK(on_context_menu_dismissed), this);
}

OpenerHandover::~OpenerHandover() { g_signal_handlers_disconnect_by_data(webview_, this); }

void OpenerHandover::hand_over(const std::string& url, bool user_gesture) {
  const bool hidden = !gtk_widget_get_visible(GTK_WIDGET(window_));
  if (gate_.allow(OpenerGate::Clock::now(), user_gesture, hidden)) (void)opener_.open(url);
}

// A double click's own event (GDK_2BUTTON_PRESS) is no press: each of its two clicks brought one.
gboolean OpenerHandover::on_event(GtkWidget*, GdkEvent* event, gpointer data) {
  const auto now = OpenerGate::Clock::now();
  guint16 key = 0;
  for (OpenerGate* gate : static_cast<OpenerHandover*>(data)->counting_presses_) {
    switch (gdk_event_get_event_type(event)) {
      case GDK_BUTTON_PRESS:
      case GDK_TOUCH_BEGIN: gate->pointer_pressed(now); break;
      case GDK_KEY_PRESS:
        if (gdk_event_get_keycode(event, &key)) gate->key_pressed(now, key);
        break;
      case GDK_KEY_RELEASE:
        if (gdk_event_get_keycode(event, &key)) gate->key_released(key);
        break;
      case GDK_FOCUS_CHANGE: gate->keys_lost(); break;
      default: break;
    }
  }
  return FALSE;
}

gboolean OpenerHandover::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                         gpointer data) {
  static_cast<OpenerHandover*>(data)->gate_.menu_shown();
  return FALSE;  // the menu is shown
}

// Also when an item was chosen: the menu closes before the item's action runs.
void OpenerHandover::on_context_menu_dismissed(WebKitWebView*, gpointer data) {
  static_cast<OpenerHandover*>(data)->gate_.menu_closed(OpenerGate::Clock::now());
}

}  // namespace varno::shell::gtk
