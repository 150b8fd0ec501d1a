// The floor the program is measured against: the least a WebKitGTK window showing one page costs.
//     varno-bench-floor [--hide-on-close] [--spell-checking] URL
// With --hide-on-close a close request hides the window and keeps its page, as the program's main window
// does, so that the floor can be measured hidden too. With --spell-checking the engine checks spelling in the
// languages the program would choose, set up as the program does on the idle after the first drawing, so
// that what the program's spell checking costs can be measured on its own.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

#include "shell/gtk/spell_checking.h"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bool hide_on_close = false;
  bool spell_checking = false;
  int next = 1;
  for (; next < argc - 1; ++next) {
    if (std::strcmp(argv[next], "--hide-on-close") == 0)
      hide_on_close = true;
    else if (std::strcmp(argv[next], "--spell-checking") == 0)
      spell_checking = true;
    else
      break;
  }
  if (next != argc - 1) {
    g_printerr("usage: %s [--hide-on-close] [--spell-checking] URL\n", argv[0]);
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 850);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (hide_on_close) g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[next]);
  gtk_widget_show_all(window);
  if (spell_checking) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer) {
          varno::shell::gtk::check_spelling(webkit_web_context_get_default());
          return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
  }
  gtk_main();
  return 0;
}
