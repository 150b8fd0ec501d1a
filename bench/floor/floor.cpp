// The floor the program is measured against: the least a WebKitGTK window showing one page costs.
//     varno-bench-floor [--hide-on-close] URL
// With --hide-on-close a close request hides the window and keeps its page, as the program's main window
// does, so that the floor can be measured hidden too.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const bool hide_on_close = argc == 3 && std::strcmp(argv[1], "--hide-on-close") == 0;
  if (argc != 2 && !hide_on_close) {
    g_printerr("usage: %s [--hide-on-close] URL\n", argv[0]);
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 850);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (hide_on_close) g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[argc - 1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
