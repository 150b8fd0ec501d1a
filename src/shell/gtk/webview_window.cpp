/*
 * Builds one GTK window around one webview and runs it from its construction to its destroy
 * signal. Changes from other code go through request(), which runs them at once on the main thread
 * and queues them from elsewhere, while read() waits for its answer. GTK and WebKit signals enter
 * through static handlers that get the window back from their data pointer. The navigation,
 * download and permission handlers put their questions to the rules in attributes_, and gestures
 * noted when a navigation goes on are looked up again when its answer, failure or download
 * arrives. build() must follow the constructor before anything else is called, and once on_destroy
 * has set gone_, request() and read() refuse further work.
 */
#include "shell/gtk/webview_window.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "shell/app_origin.h"
#include "shell/gtk/colors.h"
#include "shell/gtk/dark_theme.h"
#include "shell/downloads/download_saver.h"
#include "shell/pages/opener_handover.h"
#include "shell/pages/page_failures.h"
#include "shell/gtk/permission_prompt.h"
#include "shell/messages.h"
#include "shell/pages/navigation_policy.h"
#include "shell/keys/zoom_keys.h"

namespace varno::shell::gtk {
namespace {

using nlohmann::json;

// The same name is spelled out in the detail of the signal that build() connects. The two have to
// change together, or the page's messages no longer reach on_bridge_message.
constexpr const char* kBridgeHandler = "varnoBridge";
// How long a shown window's page that does not finish loading keeps spell checking off.
constexpr std::chrono::seconds kSpellingLoadWait{5};

// WindowContent is taken to be one of two things: whatever is not an AppPage has to be an
// ExternalUrl, since std::get throws std::bad_variant_access for anything else.
std::string content_url(const WindowContent& content) {
  if (const auto* page = std::get_if<AppPage>(&content)) return app_page_url(page->path);
  return std::get<ExternalUrl>(content).url;
}

// The key as typed without Shift or Caps Lock, so Ctrl+Shift+0 still reads "0".
KeyPress key_press(const GdkEventKey* event) {
  guint keyval = event->keyval;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
  guint base = 0;
  // Only Shift and Caps Lock are taken out, so the layout group and the other modifiers still
  // choose the key. On a US layout Ctrl+Shift+0 arrives as "parenright" and is translated back to
  // "0", while shift is still reported as true. When the translation fails, the event's own keyval
  // stands.
  const auto state = static_cast<GdkModifierType>(event->state & ~(GDK_SHIFT_MASK | GDK_LOCK_MASK));
  if (gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, state, event->group, &base, nullptr,
                                          nullptr, nullptr))
    keyval = base;
  // GDK has no name for some key values and returns null for them. The key is then an empty
  // string, since a std::string cannot be built from null.
  const char* name = gdk_keyval_name(keyval);
  return KeyPress{.key = name ? name : "",
                  .control = (event->state & GDK_CONTROL_MASK) != 0,
                  .shift = (event->state & GDK_SHIFT_MASK) != 0,
                  .alt = (event->state & GDK_MOD1_MASK) != 0};
}

// The page's end of a reply channel. WebKit objects are released on the main thread.
struct PageEnd {
  // Both pointers are owned references that the destructor gives back. The struct is held through
  // a shared_ptr because a plain copy would release each of them twice.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  ~PageEnd() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

// The bridge script expects {"ok": value} or {"error": text}.
Reply page_reply(DesktopApp& app, WebKitScriptMessageReply* reply, JSCContext* context) {
  // WebKit lends the reply and the context for the length of the signal only. The answer may come
  // long after that, so each gets a reference of its own here.
  auto end = std::make_shared<PageEnd>(webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context)));
  return Reply([&app, end](Result<ReplyValue> answer) {
    // An answer of 5 becomes {"ok":5} and an error "no file" becomes {"error":"no file"}. The
    // inner braces form a key and value pair, which makes the result an object and not an array.
    const ReplyValue wrapped = answer ? ReplyValue{{"ok", *answer}} : ReplyValue{{"error", answer.error()}};
    // Text that is not valid UTF-8, such as a file name in an error, gets replacement characters.
    // The strict default of dump() would throw instead, and the page would wait for its answer.
    std::string text = wrapped.dump(-1, ' ', false, ReplyValue::error_handler_t::replace);
    // The answer travels as text and becomes a JavaScript value only inside this closure, so a
    // worker thread does not touch the page's context. The closure shares the page's end, which
    // therefore lives until it has run.
    auto deliver = [end, text = std::move(text)] {
      JSCValue* value = jsc_value_new_from_json(end->context, text.c_str());
      webkit_script_message_reply_return_value(end->reply, value);
      g_object_unref(value);
    };
    if (app.on_main_thread())
      deliver();
    else
      app.post(std::move(deliver));
  });
}

json size_json(int width, int height) { return json{{"width", width}, {"height", height}}; }
json position_json(int x, int y) { return json{{"x", x}, {"y", y}}; }

}  // namespace

// Construction and build() are separate steps because the signal handlers connected in build()
// call shared_from_this(), which works only once a shared_ptr owns the window.
std::shared_ptr<WebviewWindow> WebviewWindow::create(DesktopApp& app, WindowAttributes attributes,
                                                     WebSession& session) {
  auto window = std::make_shared<WebviewWindow>(app, std::move(attributes), session.cookies());
  window->build(session);
  return window;
}

WebviewWindow::WebviewWindow(DesktopApp& app, WindowAttributes attributes, SessionCookies& cookies)
    : app_(app), attributes_(std::move(attributes)), cookies_(cookies) {}

WebviewWindow::~WebviewWindow() = default;

// The helpers are made before the signals whose handlers use them are connected, and the load
// starts after all of that, so the first policy question and load event already find their
// handlers.
void WebviewWindow::build(WebSession& session) {
  // The style provider applies to the whole screen, so each window needs a widget name of its own
  // for its rules to select: "varno-window-1", then "varno-window-2". Numbers are not used again
  // after a window closes. The plain counter relies on windows being built on one thread.
  static int windows_built = 0;
  widget_name_ = "varno-window-" + std::to_string(++windows_built);

  if (attributes_.dark_theme) prefer_dark_theme_from_the_start();
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, widget_name_.c_str());
  gtk_window_set_title(GTK_WINDOW(window_), attributes_.title.c_str());
  header_ = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(header_), attributes_.title.c_str());
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header_), TRUE);
  gtk_window_set_titlebar(GTK_WINDOW(window_), header_);
  gtk_widget_show(header_);

  // This reference belongs to the window and is given back in on_destroy.
  content_ = session.new_content_manager();
  // The null world name registers the handler in the default script world, the one the page's own
  // scripts run in.
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kBridgeHandler, nullptr);
  g_signal_connect(content_, "script-message-with-reply-received::varnoBridge", G_CALLBACK(on_bridge_message), this);
  webview_ = session.new_web_view(content_);
  if (app_.mock_capture_devices())
    webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(webview_), TRUE);
  // The children are shown one by one here because show_now() shows only the window itself. A
  // child left out would stay invisible in a visible window.
  gtk_widget_show(GTK_WIDGET(webview_));
  opener_handover_ = std::make_unique<OpenerHandover>(GTK_WINDOW(window_), webview_, app_.opener());
  // Without recover_page this stays null. The code that uses it either checks for that or sits in
  // a handler connected under the same flag.
  if (attributes_.recover_page) page_failures_ = std::make_unique<PageFailures>(webview_, app_.info().name);
  // The find bar exists only with browser_keys. The key and button handlers reach
  // run_browser_action() under that same flag, which is why it uses find_bar_ without a check.
  if (attributes_.browser_keys) {
    find_bar_ = std::make_unique<FindBar>(webview_);
    gtk_container_add(GTK_CONTAINER(window_), find_bar_->widget());
  } else {
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(webview_));
  }

  if (attributes_.dark_theme) prefer_dark_theme();
  if (attributes_.background) {
    const GdkRGBA color = gdk_color(*attributes_.background);
    webkit_web_view_set_background_color(webview_, &color);
  }
  // This only prepares the text with the background colour. Nothing is given to GTK until
  // before_show() loads it.
  set_frame_css("");

  geometry_ = std::make_unique<WindowGeometry>(GTK_WINDOW(window_), GTK_WIDGET(webview_),
                                               WindowSizes{attributes_.inner_size, attributes_.min_inner_size},
                                               attributes_.placement);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  // A handler connected this way runs before the window's own key handling, which passes the key
  // to the focused widget. Returning TRUE from on_key therefore keeps the key from the page.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this);
  g_signal_connect(webview_, "scroll-event", G_CALLBACK(on_scroll), this);
  if (attributes_.browser_keys) g_signal_connect(webview_, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(webview_, "notify::zoom-level", G_CALLBACK(on_zoom_level), this);
  g_signal_connect(webview_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(webview_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(webview_, "create", G_CALLBACK(on_create), this);
  // The download helpers, the menu signals and the link to the shared context come together or not
  // at all. downloads_from_ doubles as the record that on_destroy has a handler to take off the
  // context.
  if (attributes_.download_handler) {
    download_handovers_ = std::make_unique<DownloadHandovers>(webview_);
    opener_handover_->count_presses_for(download_gate_.presses());
    g_signal_connect(webview_, "context-menu", G_CALLBACK(on_context_menu), this);
    g_signal_connect(webview_, "context-menu-dismissed", G_CALLBACK(on_context_menu_dismissed), this);
    downloads_from_ = session.web_context();
    g_signal_connect(downloads_from_, "download-started", G_CALLBACK(on_download_started), this);
  }
  g_signal_connect(webview_, "permission-request", G_CALLBACK(on_permission_request), this);
  if (attributes_.recover_page) {
    g_signal_connect(webview_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(webview_, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness), this);
  }
  g_signal_connect(webview_, "load-changed", G_CALLBACK(on_load_changed), this);
  // ask_for_spelling() uses this pointer, so it is set before the map signal is connected and
  // before the load that can finish.
  session_ = &session;
  g_signal_connect(window_, "map", G_CALLBACK(on_first_map), this);

  // A window that starts hidden loads its page too, so the page may be ready by the time show() is
  // called.
  webkit_web_view_load_uri(webview_, content_url(attributes_.content).c_str());
  if (attributes_.visible) show_now();
}

// The text is built anew each time, so a second call of style_frame() replaces the earlier frame
// rules and does not pile up on them. The background comes first, which lets a frame rule of equal
// weight override it.
void WebviewWindow::set_frame_css(const std::string& frame) {
  css_text_.clear();
  if (attributes_.background) css_text_ += background_css(widget_name_, *attributes_.background);
  css_text_ += frame;
  if (css_loaded_) load_css();
}

// One provider is added to the screen for the life of the window. Later calls load new text into
// it, which replaces the old rules, so the screen does not collect providers.
void WebviewWindow::load_css() {
  if (!css_) {
    css_ = gtk_css_provider_new();
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window_), GTK_STYLE_PROVIDER(css_),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  gtk_css_provider_load_from_data(css_, css_text_.c_str(), -1, nullptr);
}

// Both ways of showing the window, show_now() and focus(), have to pass here first. The style is
// loaded once, on the first pass, while the geometry is told each time. Style text set later goes
// straight to GTK through set_frame_css().
void WebviewWindow::before_show() {
  if (!css_loaded_) {
    css_loaded_ = true;
    load_css();
  }
  geometry_->before_show();
}

// The result is dropped because a window that has gone needs no colours. They are captured by
// value, since the change may run after the caller has returned.
void WebviewWindow::style_frame(const FrameColors& colors) {
  (void)request([colors](WebviewWindow& self) { self.set_frame_css(frame_css(self.widget_name_, colors)); });
}

// On the main thread the change has happened when this returns. From another thread success means
// only that it is queued, so a caller that needs the effect or a value uses read().
Result<void> WebviewWindow::request(std::function<void(WebviewWindow&)> change) {
  if (gone_) return Error{window_gone_error(label())};
  if (app_.on_main_thread()) {
    change(*this);
    return {};
  }
  // The queued closure shares ownership, so the object is still there when it runs. The window may
  // be destroyed while the closure waits, which is why gone_ is looked at a second time on the
  // main thread.
  auto self = shared_from_this();
  if (!app_.post([self, change = std::move(change)] {
        if (!self->gone_) change(*self);
      }))
    return Error{std::string(kLoopGone)};
  return {};
}

// Runs the body on the main thread and hands back its value. The captures by reference hold
// because the caller stays in this call until there is an answer. gone_ is checked where the body
// runs, so no destroy can slip in between.
template <class Read>
auto WebviewWindow::read(Read&& body) {
  using Value = std::invoke_result_t<Read&>;
  return app_.call([&]() -> Result<Value> {
    if (gone_) return Error{window_gone_error(label())};
    // The handler setters have bodies without a value, so their success is returned separately.
    // One that does yield a value is wrapped by the return itself.
    if constexpr (std::is_void_v<Value>) {
      body();
      return {};
    } else {
      return body();
    }
  });
}

Result<void> WebviewWindow::show() {
  return request([](WebviewWindow& self) { self.show_now(); });
}

void WebviewWindow::show_now() {
  before_show();
  gtk_widget_show(window_);
}

Result<void> WebviewWindow::hide() {
  return request([](WebviewWindow& self) {
    self.geometry_->before_hide();
    gtk_widget_hide(self.window_);
  });
}

Result<void> WebviewWindow::unminimize() {
  return request([](WebviewWindow& self) { gtk_window_deiconify(GTK_WINDOW(self.window_)); });
}

Result<void> WebviewWindow::focus() {
  return request([](WebviewWindow& self) {
    self.before_show();  // presenting shows a hidden window
    gtk_window_present(GTK_WINDOW(self.window_));
  });
}

Result<bool> WebviewWindow::is_visible() {
  return read([&] { return static_cast<bool>(gtk_widget_get_visible(window_)); });
}

Result<void> WebviewWindow::destroy() {
  return request([](WebviewWindow& self) { self.destroy_now(); });
}

// Destroying the widget emits its destroy signal at once, so on_destroy has run and gone_ is set
// when this returns. The check makes a second call do nothing.
void WebviewWindow::destroy_now() {
  if (!gone_) gtk_widget_destroy(window_);
}

Result<void> WebviewWindow::reload() {
  return request([](WebviewWindow& self) { webkit_web_view_reload(self.webview_); });
}

void WebviewWindow::reload_bypassing_cache() { webkit_web_view_reload_bypass_cache(webview_); }

void WebviewWindow::print() {
  WebKitPrintOperation* operation = webkit_print_operation_new(webview_);
  // Modal: returns when the dialog is closed.
  webkit_print_operation_run_dialog(operation, GTK_WINDOW(window_));
  g_object_unref(operation);
}

// True means the key or button was used up; false lets the event go on to the page. Closing a find
// bar that is not open counts as unused, so the page still gets that key.
bool WebviewWindow::run_browser_action(BrowserAction action) {
  switch (action) {
    case BrowserAction::reload:
      // A hung web process would not act on a plain reload. Windows that recover their page go
      // through reload_page(), which can end the process.
      if (attributes_.recover_page) {
        reload_page();
      } else {
        (void)reload();
      }
      return true;
    case BrowserAction::reload_bypassing_cache: reload_bypassing_cache(); return true;
    case BrowserAction::back: webkit_web_view_go_back(webview_); return true;
    case BrowserAction::forward: webkit_web_view_go_forward(webview_); return true;
    case BrowserAction::find: find_bar_->open(); return true;
    case BrowserAction::find_next: find_bar_->next(); return true;
    case BrowserAction::find_previous: find_bar_->previous(); return true;
    case BrowserAction::close_find:
      if (!find_bar_->is_open()) return false;
      find_bar_->close();
      return true;
    case BrowserAction::print: print(); return true;
  }
  return false;
}

// For a window without page recovery this succeeds and does nothing.
Result<void> WebviewWindow::retry_unreachable_page() {
  return request([](WebviewWindow& self) {
    if (self.page_failures_) self.page_failures_->service_back();
  });
}

Result<void> WebviewWindow::navigate(const std::string& url) {
  return request([url](WebviewWindow& self) { webkit_web_view_load_uri(self.webview_, url.c_str()); });
}

Result<std::string> WebviewWindow::url() {
  return read([&] {
    // WebKit has no address to give before the first load, and the caller gets an empty string
    // then.
    const char* uri = webkit_web_view_get_uri(webview_);
    return std::string(uri ? uri : "");
  });
}

Result<double> WebviewWindow::zoom() {
  return read([&] { return webkit_web_view_get_zoom_level(webview_); });
}

Result<void> WebviewWindow::set_zoom(double zoom) {
  return request([zoom](WebviewWindow& self) { webkit_web_view_set_zoom_level(self.webview_, zoom); });
}

// The handler setters use read() and not request(), so the handler is in place when the call
// returns, from whatever thread. Each call replaces the handler before it, and an empty one
// removes it.
Result<void> WebviewWindow::on_zoom_changed(ZoomHandler handler) {
  return read([&] { zoom_handler_ = std::move(handler); });
}

Result<void> WebviewWindow::on_key_press(KeyHandler handler) {
  return read([&] { key_handler_ = std::move(handler); });
}

Result<void> WebviewWindow::on_close_request(CloseHandler handler) {
  return read([&] { close_handler_ = std::move(handler); });
}

// Changing the level raises the notify signal that on_zoom_level() listens to. Keys, wheel and
// set_zoom() all reach the zoom handler that way, with no call to it here.
void WebviewWindow::step_zoom_level(bool in) {
  const double current = webkit_web_view_get_zoom_level(webview_);
  webkit_web_view_set_zoom_level(webview_, step_zoom(current, in ? ZoomStep::in : ZoomStep::out));
}

// With no rule everything is allowed. An address handed to the opener still counts as refused
// here: it opens elsewhere and must not load in this window as well.
bool WebviewWindow::allows(const Navigation& navigation, bool user_gesture) {
  if (!attributes_.navigation_rule) return true;
  const NavigationAnswer answer = attributes_.navigation_rule(navigation);
  if (answer == NavigationAnswer::hand_to_opener) opener_handover_->hand_over(navigation.url, user_gesture);
  return answer == NavigationAnswer::allow;
}

// The default is the reverse of allows(): with no rule, or a rule that says no, the request is
// dropped. An accepted address goes to the opener.
void WebviewWindow::new_window_requested(const std::string& url, bool user_gesture) {
  if (attributes_.new_window_rule && attributes_.new_window_rule(url)) opener_handover_->hand_over(url, user_gesture);
}

// WebKit only finds a process unresponsive once it has waited for an answer, so a reload of a page that looks
// alive is watched until its load starts.
void WebviewWindow::reload_page() {
  // This process is already known to hang, so there is nothing to wait for and it is ended at
  // once.
  if (!webkit_web_view_get_is_web_process_responsive(webview_)) {
    restart_page();
    return;
  }
  // Set before the reload is asked for. From here the flag ends in one of two ways: the load
  // starts and on_load_changed() clears it, or the process is found unresponsive and
  // on_responsiveness() restarts it.
  reload_asked_ = true;
  webkit_web_view_reload(webview_);
}

void WebviewWindow::restart_page() {
  reload_asked_ = false;
  // on_web_process_terminated() reloads after an end made through the API only when it finds this
  // flag, so it has to be set before the process is told to go.
  restart_asked_ = true;
  webkit_web_view_terminate_web_process(webview_);  // the page loads again when the process has gone
}

// --- Signals

gboolean WebviewWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  return guarded(self->app_, FALSE, [&]() -> gboolean {
    if (!self->close_handler_) return FALSE;
    CloseHandler handler = self->close_handler_;  // it may replace itself
    // TRUE stops GTK from destroying the window, so the handler's answer is turned round: true
    // from it means close. A window without a handler closes.
    return handler() ? FALSE : TRUE;
  });
}

void WebviewWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  // The app may hold the last reference and give it up in forget_window(). This one keeps the
  // object alive to the end of the handler.
  const auto keep = self->shared_from_this();
  // Set first, so that calls made while the parts are taken down are already refused.
  self->gone_ = true;
  // GTK can emit destroy more than once for a widget, and disconnecting makes this teardown run a
  // single time. It also keeps late signals from arriving with a pointer to a window that no
  // longer exists.
  g_signal_handlers_disconnect_by_data(self->window_, self);
  g_signal_handlers_disconnect_by_data(self->webview_, self);
  g_signal_handlers_disconnect_by_data(self->content_, self);
  // The context belongs to the session and serves other windows too. A handler left on it would be
  // called for their downloads after this window has gone.
  if (self->downloads_from_) g_signal_handlers_disconnect_by_data(self->downloads_from_, self);
  g_object_unref(self->content_);
  gtk_style_context_remove_provider_for_screen(gtk_widget_get_screen(self->window_), GTK_STYLE_PROVIDER(self->css_));
  g_object_unref(self->css_);
  // These helpers were given the webview, so they go now, while it is still valid inside its
  // window's destroy signal.
  self->opener_handover_.reset();
  self->page_failures_.reset();
  self->download_handovers_.reset();
  // A handler may have captured a shared_ptr to this window. Dropping the handlers breaks that
  // circle, which would otherwise keep the object alive.
  self->zoom_handler_ = nullptr;
  self->key_handler_ = nullptr;
  self->close_handler_ = nullptr;
  self->app_.forget_window(self->label());
}

gboolean WebviewWindow::on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  return guarded(self->app_, FALSE, [&]() -> gboolean {
    const KeyPress key = key_press(event);
    if (self->key_handler_) {
      // A copy is called because the handler may set another one or destroy the window, and either
      // would destroy the function while it runs. It is asked before the zoom and browser keys, so
      // it can take a key from both.
      KeyHandler handler = self->key_handler_;
      if (handler(key)) return TRUE;
    }
    if (self->attributes_.zoom_keys) {
      if (const auto step = zoom_key(key)) {
        self->step_zoom_level(*step == ZoomStep::in);
        return TRUE;
      }
    }
    if (!self->attributes_.browser_keys) return FALSE;
    const auto action = browser_key(key);
    return action && self->run_browser_action(*action) ? TRUE : FALSE;
  });
}

gboolean WebviewWindow::on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  // GDK sends a double click as two presses followed by an extra double-press event. Counting that
  // one as well would go back three pages for two clicks.
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  return guarded(self->app_, FALSE, [&]() -> gboolean {
    const auto action = browser_button(event->button);
    return action && self->run_browser_action(*action) ? TRUE : FALSE;
  });
}

gboolean WebviewWindow::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  // Without Ctrl, or without zoom keys, the wheel is left to the page.
  if (!self->attributes_.zoom_keys || !(event->state & GDK_CONTROL_MASK)) return FALSE;
  switch (event->direction) {
    case GDK_SCROLL_UP: self->step_zoom_level(true); break;
    case GDK_SCROLL_DOWN: self->step_zoom_level(false); break;
    case GDK_SCROLL_SMOOTH:
      // Touchpads and fine wheels send fractions of a step, with negative values for up. Three
      // events of -0.4 add up to -1.2: one step in, and -0.2 is kept for the next event. A single
      // delta of 2 gives two steps out.
      self->scroll_delta_ += event->delta_y;
      for (; self->scroll_delta_ <= -1; self->scroll_delta_ += 1) self->step_zoom_level(true);
      for (; self->scroll_delta_ >= 1; self->scroll_delta_ -= 1) self->step_zoom_level(false);
      break;
    default: break;
  }
  // Every Ctrl scroll is used up, sideways ones and unfinished fractions included, so the page
  // does not scroll while the user zooms.
  return TRUE;
}

void WebviewWindow::on_zoom_level(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  if (!self->zoom_handler_) return;
  guarded(self->app_, 0, [&] {
    ZoomHandler handler = self->zoom_handler_;
    handler(webkit_web_view_get_zoom_level(self->webview_));
    return 0;
  });
}

gboolean WebviewWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  // TRUE tells WebKit that the decision has been made, here to ignore the load. FALSE leaves it to
  // WebKit's own handling, so an allowed navigation needs no call on the decision.
  auto refused = [&](const Navigation& navigation, bool user_gesture) -> gboolean {
    if (self->allows(navigation, user_gesture)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  };
  return guarded(self->app_, FALSE, [&]() -> gboolean {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const std::string url = webkit_uri_request_get_uri(request);
        const bool user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
        // No window opens on this path, whatever the rule says. The rule only settles whether the
        // opener gets the address, so the decision is ignored in both cases.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
          self->new_window_requested(url, user_gesture);
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        const char* method = webkit_uri_request_get_http_method(request);
        const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
        const auto asked = navigation_to_ask({
            .url = url,
            .method = method ? method : "",
            .user_gesture = user_gesture,
            .link_or_form = kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                            kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
                            kind == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED,
        });
        if (asked && refused(*asked, user_gesture)) return TRUE;
        // A navigation that went on unasked is put to the rule later, when its answer or its
        // failure arrives. Those events no longer tell whether the user acted, so it is noted here
        // under the address.
        if (!asked) self->unasked_gestures_.went_on(url, user_gesture);
        // This second record covers asked navigations too, since the download gate wants the
        // gesture behind any of them.
        self->navigation_gestures_.went_on(url, user_gesture);
        if (self->download_handovers_) self->download_handovers_->asked_again(url.c_str());
        return FALSE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // The answers of the page's frames are theirs to show.
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        const char* url = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        const std::string address = url ? url : "";
        // The rule is asked about each answer for the main frame, even when the navigation was
        // already allowed. It comes before the download test, so a refused address cannot start a
        // download either.
        if (refused({.url = address, .source = NavigationSource::page},
                    self->unasked_gestures_.gesture_of(address)))
          return TRUE;
        // Without a download handler the answer is left to WebKit, and the download helpers below,
        // which do not exist then, are not reached.
        if (!self->attributes_.download_handler || !is_download_answer(response)) return FALSE;
        // A download the page may not start now is not handed over: the page's load just ends.
        if (!self->download_gate_.allow(DownloadGate::Clock::now(), self->navigation_gestures_.gesture_of(address))) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        webkit_policy_decision_download(decision);
        // The request is noted so that on_download_started() can recognise the download that
        // follows. It then skips the gate, which has been asked once already.
        self->download_handovers_->handing_over(webkit_response_policy_decision_get_request(response));
        return TRUE;
      }
      default: return FALSE;
    }
  });
}

// Only the page's own loads fail here. One that went on unasked and got no answer is asked about now, and the
// engine's error page does not take the place of the page when it is refused; an allowed one that failed for
// the network shows the window's own page where the window has one.
gboolean WebviewWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  // A refusal or a stop: the engine shows nothing for those.
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    return FALSE;
  return guarded(self->app_, FALSE, [&]() -> gboolean {
    const std::string address = uri ? uri : "";
    // The failed address may be refused or handed to the opener at this point. TRUE then ends the
    // matter without an error page.
    if (!self->allows({.url = address, .source = NavigationSource::page},
                      self->unasked_gestures_.gesture_of(address)))
      return TRUE;
    // FALSE, for a window without page recovery or a failure that page_failures_ does not take on,
    // leaves WebKit to show its own error page.
    return self->page_failures_ && self->page_failures_->load_failed(uri, error) ? TRUE : FALSE;
  });
}

// A script that opens a window, or the context menu's "Open Link / Image in New Window": the same rule as a link
// with a target, and no window.
GtkWidget* WebviewWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  return guarded(self->app_, static_cast<GtkWidget*>(nullptr), [&]() -> GtkWidget* {
    const char* url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    self->new_window_requested(url ? url : "", webkit_navigation_action_is_user_gesture(action) != FALSE);
    return nullptr;
  });
}

// Every webview's downloads start on the shared context: this window takes those of its own page. A handed-over
// answer passed the download gate before it was handed over; a download the engine started without one asks the
// gate now: with the gesture of its navigation (a link with a download attribute, a Blob), or with none known
// (the context menu's items).
void WebviewWindow::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  if (webkit_download_get_web_view(download) != self->webview_) return;
  switch (self->download_handovers_->started(download)) {
    case HandoverMatcher::Start::late_copy: return;
    case HandoverMatcher::Start::handed_over: break;
    case HandoverMatcher::Start::other: {
      const char* request_uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
      const std::string uri = request_uri ? request_uri : "";
      const auto now = DownloadGate::Clock::now();
      // A navigation without a gesture and a download without any navigation are different cases.
      // kept() tells them apart, and only the second goes to allow_without_navigation().
      if (!(self->navigation_gestures_.kept(uri)
                ? self->download_gate_.allow(now, self->navigation_gestures_.gesture_of(uri))
                : self->download_gate_.allow_without_navigation(now, uri))) {
        webkit_download_cancel(download);
        return;
      }
      break;
    }
  }
  // Downloads handed over by a policy decision and those the gate has just allowed meet here and
  // are saved alike, with this window's handler.
  self->session_->downloads().save(download, self->attributes_.download_handler);
}

gboolean WebviewWindow::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                                        gpointer data) {
  // An image inside a link gives two addresses, and the menu can act on either. Those that are
  // null are left out. The gate hears of each menu, even one with nothing to download.
  std::vector<std::string> downloadable;
  for (const char* uri : {webkit_hit_test_result_get_link_uri(hit), webkit_hit_test_result_get_image_uri(hit),
                          webkit_hit_test_result_get_media_uri(hit)})
    if (uri) downloadable.emplace_back(uri);
  static_cast<WebviewWindow*>(data)->download_gate_.menu_shown(std::move(downloadable));
  return FALSE;  // the menu is shown
}

// Also when an item was chosen: the menu closes before the item's download starts.
void WebviewWindow::on_context_menu_dismissed(WebKitWebView*, gpointer data) {
  static_cast<WebviewWindow*>(data)->download_gate_.menu_closed(DownloadGate::Clock::now());
}

void WebviewWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                              gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  guarded(self->app_, 0, [&] {
    const bool ours = reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API;
    // An end made by restart_page() reloads once, and the exchange clears the flag so that a later
    // end through the API does not. After a crash, crash_reloads_ decides from the time whether to
    // try again; if not, the failure goes to page_failures_. An end through the API that nobody
    // asked for here does nothing.
    if (ours ? std::exchange(self->restart_asked_, false)
             : self->crash_reloads_.reload_after_end(CrashReloads::Clock::now()))
      webkit_web_view_reload(self->webview_);
    else if (!ours)
      self->page_failures_->process_stopped(reason);
    return 0;
  });
}

void WebviewWindow::on_responsiveness(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  // The signal comes for both changes of the property, hence the second test. A page that hangs
  // with no reload waiting is left alone, since it may recover and ending it would lose what the
  // user has typed.
  if (self->reload_asked_ && !webkit_web_view_get_is_web_process_responsive(self->webview_)) self->restart_page();
}

void WebviewWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  // A started load shows that the process answered the reload, so the watch ends here.
  if (event == WEBKIT_LOAD_STARTED) self->reload_asked_ = false;
  // WebKit reports a load as finished after a failure too, so an unreachable page does not hold
  // spell checking back. Only the first finish counts.
  if (event == WEBKIT_LOAD_FINISHED && !self->page_loaded_) {
    self->page_loaded_ = true;
    self->ask_for_spelling();
  }
}

void WebviewWindow::on_first_map(GtkWidget* window, gpointer data) {
  // Hiding and showing the window maps it again, so the handler takes itself off after the first
  // time.
  g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(&WebviewWindow::on_first_map), data);
  auto* self = static_cast<WebviewWindow*>(data);
  self->shown_ = true;
  self->ask_for_spelling();
}

// The dictionaries cost several MiB, which a start in the notification area does without until a window is
// shown. Loading them keeps the main thread busy for a while, which the web process needs while the page
// loads: a shown window's page loads first, or for a few seconds at most.
void WebviewWindow::ask_for_spelling() {
  // Both the first map and the first finished load call this, in either order. Shown first, the
  // window asks with five seconds and again with zero when the page is ready. Loaded first, it
  // asks for nothing until it is shown, and then with zero.
  if (!shown_) return;
  session_->check_spelling_after(page_loaded_ ? std::chrono::seconds(0) : kSpellingLoadWait);
}

gboolean WebviewWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  // An empty question means no, so a window without a permission rule denies every request. A rule
  // that returns text does not grant anything yet: the user is asked with that text.
  std::optional<std::string> question;
  guarded(self->app_, 0, [&] {
    if (self->attributes_.permission_rule) {
      const char* uri = webkit_web_view_get_uri(self->webview_);
      question = self->attributes_.permission_rule({.kind = permission_kind(request), .page_url = uri ? uri : ""});
    }
    return 0;
  });
  if (question)
    ask_permission(GTK_WINDOW(self->window_), *question, request);
  else
    webkit_permission_request_deny(request);
  // TRUE keeps WebKit from applying its own default to a request that was denied here or is
  // waiting for the user.
  return TRUE;
}

gboolean WebviewWindow::on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                                          WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  return guarded(self->app_, TRUE, [&]() -> gboolean {
    char* text = jsc_value_to_json(message, 0);
    // A value with no JSON form, such as undefined, gives null text and becomes a JSON null. The
    // false argument turns off exceptions, so text that does not parse becomes a discarded value
    // and still goes to the bridge.
    json parsed = text ? json::parse(text, nullptr, false) : json();
    g_free(text);
    const char* uri = webkit_web_view_get_uri(self->webview_);
    // The address is read now, because the page may have moved on when the command runs. The call
    // shares ownership of the window, which outlives its own closing until the call is let go.
    self->app_.bridge().dispatch(BridgeCall{.message = std::move(parsed),
                                            .page_url = uri ? uri : "",
                                            .window = self->shared_from_this(),
                                            .reply = page_reply(self->app_, reply, jsc_value_get_context(message))});
    // TRUE promises WebKit a reply, which may be given after this handler has returned.
    return TRUE;
  });
}

// --- Built-in queries

std::optional<Result<json>> WebviewWindow::query(std::string_view command) const {
  // An empty optional means that the command is not known here, while an error inside it means
  // that a known command failed. The webview and window pointers are used directly, so this
  // belongs on the main thread.
  GtkWindow* window = GTK_WINDOW(window_);
  GtkWidget* webview = GTK_WIDGET(webview_);
  // A window that has not been realized has no GDK surface. Its state flags then all read as
  // false, and the queries that need a place on the screen go through on_screen() first.
  GdkWindow* surface = gtk_widget_get_window(window_);
  const GdkWindowState state = surface ? gdk_window_get_state(surface) : GdkWindowState{};
  auto on_screen = [&]() -> std::optional<Error> {
    if (!surface) return Error{"The window " + label() + " has not been shown yet"};
    return std::nullopt;
  };
  // Adds the webview's offset inside the window to the surface's origin on the screen: an origin
  // of 100, 50 and an offset of 0, 40 give 100, 90. It needs the surface, so on_screen() has to
  // pass before it.
  auto inner_origin = [&] {
    int x = 0, y = 0, root_x = 0, root_y = 0;
    gtk_widget_translate_coordinates(webview, window_, 0, 0, &x, &y);
    gdk_window_get_origin(surface, &root_x, &root_y);
    return position_json(root_x + x, root_y + y);
  };

  if (command == "builtin:window|title") return json(gtk_window_get_title(window) ? gtk_window_get_title(window) : "");
  if (command == "builtin:window|inner-size" || command == "builtin:webview|size")
    return json(size_json(gtk_widget_get_allocated_width(webview), gtk_widget_get_allocated_height(webview)));
  if (command == "builtin:window|outer-size") {
    if (auto error = on_screen()) return Result<json>(*error);
    GdkRectangle frame;
    gdk_window_get_frame_extents(surface, &frame);
    return json(size_json(frame.width, frame.height));
  }
  if (command == "builtin:window|outer-position") {
    if (auto error = on_screen()) return Result<json>(*error);
    GdkRectangle frame;
    gdk_window_get_frame_extents(surface, &frame);
    return json(position_json(frame.x, frame.y));
  }
  if (command == "builtin:window|inner-position") {
    if (auto error = on_screen()) return Result<json>(*error);
    return json(inner_origin());
  }
  // This position is relative to the window and not to the screen, so it needs no surface.
  if (command == "builtin:webview|position") {
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(webview, window_, 0, 0, &x, &y);
    return json(position_json(x, y));
  }
  if (command == "builtin:window|scale-factor") return json(gtk_widget_get_scale_factor(window_));
  if (command == "builtin:window|is-fullscreen") return json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (command == "builtin:window|is-minimized") return json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (command == "builtin:window|is-maximized") return json(static_cast<bool>(gtk_window_is_maximized(window)));
  if (command == "builtin:window|is-focused") return json(static_cast<bool>(gtk_window_is_active(window)));
  if (command == "builtin:window|is-decorated") return json(static_cast<bool>(gtk_window_get_decorated(window)));
  // GTK 3 has no separate switch for maximizing, so both questions get the resizable flag.
  if (command == "builtin:window|is-resizable" || command == "builtin:window|is-maximizable")
    return json(static_cast<bool>(gtk_window_get_resizable(window)));
  if (command == "builtin:window|is-minimizable") return json(true);
  if (command == "builtin:window|is-closable") return json(static_cast<bool>(gtk_window_get_deletable(window)));
  if (command == "builtin:window|is-visible") return json(static_cast<bool>(gtk_widget_get_visible(window_)));
  if (command == "builtin:window|is-enabled") return json(static_cast<bool>(gtk_widget_get_sensitive(window_)));
  if (command == "builtin:window|is-always-on-top") return json((state & GDK_WINDOW_STATE_ABOVE) != 0);
  // The preference is one GTK setting for the whole process, so every window gives the same
  // answer.
  if (command == "builtin:window|theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return json(dark ? "dark" : "light");
  }
  return std::nullopt;
}

namespace {

// Answers the queries that concern all windows itself and passes the others to the query() of one
// window. Commands outside the window and webview groups give an empty optional.
class WindowQueries final : public PlatformCommands {
 public:
  explicit WindowQueries(DesktopApp& app) : app_(app) {}

  std::optional<Result<json>> run(const CommandRequest& request) override {
    const std::string& key = request.command;
    // Each window holds one webview under the same label, so the two lists are equal.
    if (key == "builtin:window|list" || key == "builtin:webview|list") return json(app_.window_labels());
    if (key == "builtin:app|shell-version") {
      // These functions report the library loaded at run time, which can be newer than the headers
      // used for the build.
      return json("WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
                  std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version()));
    }
    if (!key.starts_with("builtin:window|") && !key.starts_with("builtin:webview|")) return std::nullopt;
    // The window that sent the command is the default, and a "label" argument names another. A
    // label of the wrong type is an error and does not fall back to the sender, which would answer
    // for the wrong window.
    std::string label = request.window->label();
    if (request.args.is_object() && request.args.contains("label")) {
      auto named = string_argument(request, "label");
      if (!named) return Result<json>(Error{named.error()});
      label = *named;
    }
    auto target = app_.find(label);
    if (!target) return Result<json>(Error{"No window is labelled " + label});
    return target->query(key);
  }

 private:
  DesktopApp& app_;
};

}  // namespace

std::unique_ptr<PlatformCommands> make_window_queries(DesktopApp& app) { return std::make_unique<WindowQueries>(app); }

}  // namespace varno::shell::gtk
