#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/pages/opener_gate.h"
#include "shell/link_opener.h"

namespace varno::shell::gtk {

// Hands the addresses a window's page sends out to the desktop's opener as far as the window's OpenerGate lets
// them, watching what the gate counts: the presses the page receives, its keys' releases, its context menu.
// Main thread.
class OpenerHandover {
 public:
  OpenerHandover(GtkWindow* window, WebKitWebView* webview, LinkOpener& opener);
  ~OpenerHandover();
  OpenerHandover(const OpenerHandover&) = delete;
  OpenerHandover& operator=(const OpenerHandover&) = delete;

  // The page sends `url` out, from a gesture as the engine says; the gate's refusals are silent.
  void hand_over(const std::string& url, bool user_gesture);
  // `gate` counts the same presses from now on (not the context menu), to tell the window's other requests
  // from a gesture apart as this one does. It outlives the handover.
  void count_presses_for(OpenerGate& gate) { counting_presses_.push_back(&gate); }

 private:
  static gboolean on_event(GtkWidget*, GdkEvent* event, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer self);
  static void on_context_menu_dismissed(WebKitWebView*, gpointer self);

  GtkWindow* window_;
  WebKitWebView* webview_;
  LinkOpener& opener_;
  OpenerGate gate_;
  std::vector<OpenerGate*> counting_presses_{&gate_};
};

}  // namespace varno::shell::gtk
