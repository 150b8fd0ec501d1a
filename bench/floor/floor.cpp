// The floor the program is measured against: the least a WebKitGTK window showing one page costs.
//     varno-bench-floor [--hide-on-close] [--spell-checking] [--header-bar] [--program-window]
//                       [--program-settings] [--like-program] URL
// With no option it is the bare floor: one window, one web view of the default web context, the engine's
// defaults. Each option adds one thing the program asks of its main window, done the cheapest way the toolkit
// and the engine allow, so that the program can also be measured against a floor that has what it has ("the
// like floor", --like-program) and the gap left is the program's own work:
//   --hide-on-close     a close request hides the window and keeps its page, as the program's main window does;
//   --spell-checking    the engine checks spelling in the languages the program would choose, turned on when
//                       the program does: once the window is shown and its page has loaded, or 5 s after the
//                       window was shown if the page has not loaded by then;
//   --header-bar        the program's title bar: the title "Varno" on a header bar with a close button, the
//                       dark theme asked for before the toolkit's settings exist, the program's caption, text,
//                       border and background colours on the window and the web view;
//   --program-window    the rest of the program's window: the application's name (the accessibility tree's
//                       root's too; the program name, which names the window's class, stays the floor's), the
//                       default window icon from the program's icon file, the program's window sizes fitted
//                       to the monitor's work area before the first show, the web view in the find bar's box
//                       (the bar itself is built when first opened, as in the program);
//   --program-settings  the program's web context: its own website data manager with data and cache folders of
//                       the floor's, the web processes' memory poll every 300 s, the app scheme registered as
//                       secure and CORS-enabled, a cookie manager with persistent SQLite storage asked for with
//                       the web view, a user content manager of the web view's own; the program changes none of
//                       the web view's WebKitSettings, and neither does this;
//   --like-program      all of the above but --hide-on-close.
// Not here, as the program's own work: its context and assets, its single-instance guard, the HTTP client, the
// notification stream, the tray, the page bridge (its scripts and message handler) and its navigation,
// new-window and permission rules.
//
// What the program does here it does through the shell's calls that need no application state, and the floor
// calls them too (the dark theme's requests, the frame's colours and CSS, the application's name and icon, the
// web context and its app scheme, the spelling languages and their schedule, the window's geometry, the find
// bar's box); what stays written here is the order of those calls, which in the program the window and session
// classes make.
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "context/embedded_images.h"
#include "context/window_icon.h"
#include "shell/gtk/application_identity.h"
#include "shell/gtk/colors.h"
#include "shell/gtk/dark_theme.h"
#include "shell/gtk/find_bar.h"
#include "shell/spelling/spell_checking.h"
#include "shell/gtk/web_context.h"
#include "shell/window_fit/window_geometry.h"
#include "shell/icon/pixbuf_icon_platform.h"
#include "window_rules/window_rules.h"

namespace {

namespace gtk = varno::shell::gtk;
using varno::app::kWindowBackground;
using varno::app::kWindowFrame;

// The program's main window's title and sizes (src/main/windows.cpp, main_window_attributes, which takes the
// program's application) and the name the shell gives its first window's widget.
constexpr const char* kTitle = "Varno";
constexpr varno::shell::WindowSizes kSizes{.inner = {1280, 850}, .min_inner = varno::shell::Size{850, 600}};
constexpr const char* kWidgetName = "varno-window-1";
// How long a shown window's page that does not finish loading keeps spell checking off, as in the program.
constexpr std::chrono::seconds kSpellingLoadWait{5};

struct Options {
  bool hide_on_close = false;
  bool spell_checking = false;
  bool header_bar = false;
  bool program_window = false;
  bool program_settings = false;
};

// The CSS the program's main window ends with (WebviewWindow::set_frame_css and style_frame), loaded once.
void colour_window(GtkWidget* window) {
  const std::string css =
      gtk::background_css(kWidgetName, kWindowBackground) + gtk::frame_css(kWidgetName, kWindowFrame);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  g_object_unref(provider);
}

// As the shell's builder does once the toolkit has started, with the icon the program's context loads.
void name_and_icon_the_application() {
  gtk::name_accessible_application();
  gtk::set_default_window_icon(
      varno::context::load_default_window_icon(varno::shell::PixbufIconPlatform(varno::context::app_icon_ico())));
}

// The program's web context (WebSession::create), in the floor's own folders. The app scheme serves nothing
// here; registering it is what the engine pays for.
WebKitWebContext* program_context(std::string& cookie_file) {
  const std::string data = std::string(g_get_user_data_dir()) + "/varno-bench-floor/webview";
  const std::string cache = std::string(g_get_user_cache_dir()) + "/varno-bench-floor/webview";
  if (g_mkdir_with_parents(data.c_str(), 0700) != 0) g_printerr("cannot create %s\n", data.c_str());
  cookie_file = data + "/cookies.sqlite";
  WebKitWebContext* context = gtk::new_web_context(data, cache);
  gtk::register_app_scheme(
      context,
      [](WebKitURISchemeRequest* request, gpointer) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "The floor serves no pages");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
      },
      nullptr);
  return context;
}

// As WebSession::new_web_view and new_content_manager, without the page bridge's scripts: the cookie manager's
// persistent storage is set before the web view exists, which starts the network process.
WebKitWebView* program_web_view(WebKitWebContext* context, const std::string& cookie_file) {
  gtk::open_cookie_file(context, cookie_file);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  return view;
}

// When the program asks for spell checking (WebviewWindow::ask_for_spelling): when the window has been mapped,
// for the idle once its page has loaded or 5 s later while it is still loading, and again when the load ends.
struct Spelling {
  std::optional<gtk::SpellCheckingStart> start;
  bool mapped = false;
  bool loaded = false;

  void ask() {
    if (mapped) start->after(loaded ? std::chrono::seconds(0) : kSpellingLoadWait);
  }

  static void on_map(GtkWidget* window, gpointer data) {
    g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(&Spelling::on_map), data);
    auto* self = static_cast<Spelling*>(data);
    self->mapped = true;
    self->ask();
  }

  static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Spelling*>(data);
    if (event != WEBKIT_LOAD_FINISHED || self->loaded) return;
    self->loaded = true;
    self->ask();
  }

  void watch(GtkWidget* window, WebKitWebView* view) {
    start.emplace(webkit_web_view_get_context(view));
    g_signal_connect(window, "map", G_CALLBACK(&Spelling::on_map), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&Spelling::on_load), this);
  }
};

bool read_option(const char* argument, Options& options) {
  if (std::strcmp(argument, "--hide-on-close") == 0)
    options.hide_on_close = true;
  else if (std::strcmp(argument, "--spell-checking") == 0)
    options.spell_checking = true;
  else if (std::strcmp(argument, "--header-bar") == 0)
    options.header_bar = true;
  else if (std::strcmp(argument, "--program-window") == 0)
    options.program_window = true;
  else if (std::strcmp(argument, "--program-settings") == 0)
    options.program_settings = true;
  else if (std::strcmp(argument, "--like-program") == 0)
    options.spell_checking = options.header_bar = options.program_window = options.program_settings = true;
  else
    return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int next = 1;
  while (next < argc - 1 && read_option(argv[next], options)) ++next;
  if (next != argc - 1) {
    g_printerr(
        "usage: %s [--hide-on-close] [--spell-checking] [--header-bar] [--program-window] [--program-settings] "
        "[--like-program] URL\n",
        argv[0]);
    return 2;
  }
  // In the program's order: its name before the toolkit, the icon after it, the web context before the window.
  if (options.program_window) g_set_application_name(kTitle);
  gtk_init(&argc, &argv);
  if (options.program_window) name_and_icon_the_application();
  std::string cookie_file;
  WebKitWebContext* context = options.program_settings ? program_context(cookie_file) : nullptr;

  if (options.header_bar) gtk::prefer_dark_theme_from_the_start();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (options.header_bar) {
    gtk_widget_set_name(window, kWidgetName);
    gtk_window_set_title(GTK_WINDOW(window), kTitle);
    GtkWidget* header = gtk_header_bar_new();
    gtk_header_bar_set_title(GTK_HEADER_BAR(header), kTitle);
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
    gtk_window_set_titlebar(GTK_WINDOW(window), header);
    gtk_widget_show(header);
  }
  if (!options.program_window) gtk_window_set_default_size(GTK_WINDOW(window), 1280, 850);
  GtkWidget* view = context ? GTK_WIDGET(program_web_view(context, cookie_file)) : webkit_web_view_new();
  std::unique_ptr<gtk::FindBar> find_bar;
  if (options.program_window) {
    gtk_widget_show(view);
    find_bar = std::make_unique<gtk::FindBar>(WEBKIT_WEB_VIEW(view));
    gtk_container_add(GTK_CONTAINER(window), find_bar->widget());
  } else {
    gtk_container_add(GTK_CONTAINER(window), view);
  }
  if (options.header_bar) {
    gtk::prefer_dark_theme();
    const GdkRGBA background = gtk::gdk_color(kWindowBackground);
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
    colour_window(window);
  }
  std::unique_ptr<gtk::WindowGeometry> geometry;
  if (options.program_window)
    geometry = std::make_unique<gtk::WindowGeometry>(GTK_WINDOW(window), view, kSizes,
                                                     varno::shell::Placement::system_default);

  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (options.hide_on_close) g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  Spelling spelling;
  if (options.spell_checking) spelling.watch(window, WEBKIT_WEB_VIEW(view));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[next]);
  if (geometry) {
    geometry->before_show();
    gtk_widget_show(window);
  } else {
    gtk_widget_show_all(window);
  }
  gtk_main();
  return 0;
}
