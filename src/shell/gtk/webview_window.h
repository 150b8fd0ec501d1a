#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>

#include "shell/gtk/find_bar.h"
#include "shell/pages/opener_handover.h"
#include "shell/pages/page_failures.h"

#include "shell/gtk/desktop_app.h"
#include "shell/downloads/download_gate.h"
#include "shell/downloads/download_handovers.h"
#include "shell/gtk/web_session.h"
#include "shell/window_fit/window_geometry.h"
#include "shell/keys/browser_keys.h"
#include "shell/pages/navigation_policy.h"
#include "shell/pages/page_recovery.h"
#include "shell/window.h"

namespace varno::shell::gtk {

// A GTK window with a client-side title bar hosting one webview.
class WebviewWindow final : public Window, public std::enable_shared_from_this<WebviewWindow> {
 public:
  // Main thread.
  static std::shared_ptr<WebviewWindow> create(DesktopApp& app, WindowAttributes attributes, WebSession& session);
  WebviewWindow(DesktopApp& app, WindowAttributes attributes, SessionCookies& cookies);
  ~WebviewWindow() override;

  const std::string& label() const override { return attributes_.label; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> unminimize() override;
  Result<void> focus() override;
  Result<bool> is_visible() override;
  Result<void> destroy() override;
  Result<void> reload() override;
  Result<void> navigate(const std::string& url) override;
  Result<void> retry_unreachable_page() override;
  Result<std::string> url() override;
  Result<double> zoom() override;
  Result<void> set_zoom(double zoom) override;
  Result<void> on_zoom_changed(ZoomHandler handler) override;
  Result<void> on_key_press(KeyHandler handler) override;
  Result<void> on_close_request(CloseHandler handler) override;
  void style_frame(const FrameColors& colors) override;
  CookieStore& cookies() override { return cookies_; }

  // --- Main thread.
  // A built-in window or webview query about this window; nothing when the command is not one.
  std::optional<Result<nlohmann::json>> query(std::string_view command) const;
  void destroy_now();

 private:
  void build(WebSession& session);
  void show_now();
  // What comes before every showing: the first loads the window's CSS, and the window is placed.
  void before_show();
  // Posts `change` for the main thread unless the window is gone.
  Result<void> request(std::function<void(WebviewWindow&)> change);
  // Runs `body` on the main thread and waits for it, unless the window is gone.
  template <class Read>
  auto read(Read&& body);

  // Sets the window's CSS: the background and `frame`. Loading CSS restyles the whole screen, so a window
  // not yet shown keeps it for its first showing, and a window styled before then loads it once.
  void set_frame_css(const std::string& frame);
  void load_css();
  void step_zoom_level(bool in);
  // Asks the navigation rule, handing over what it hands to the opener; true when the navigation goes on.
  bool allows(const Navigation& navigation, bool user_gesture);
  // The page asks for a window: its address goes to the opener if the new-window rule hands it over.
  void new_window_requested(const std::string& url, bool user_gesture);
  // The browser keys' actions; false when the action does not apply now (Escape without the find bar).
  bool run_browser_action(BrowserAction action);
  void reload_bypassing_cache();
  void print();
  // The reload keys' work: a page that has stopped answering has its web process ended and loads again.
  void reload_page();
  void restart_page();

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self);
  static void on_zoom_level(GObject*, GParamSpec*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                                  gpointer self);
  static void on_context_menu_dismissed(WebKitWebView*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_responsiveness(GObject*, GParamSpec*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_first_map(GtkWidget*, gpointer self);
  void ask_for_spelling();
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer self);

  DesktopApp& app_;
  WindowAttributes attributes_;
  SessionCookies& cookies_;
  std::atomic<bool> gone_ = false;

  // Main thread only.
  GtkWidget* window_ = nullptr;
  GtkWidget* header_ = nullptr;
  WebKitWebView* webview_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebContext* downloads_from_ = nullptr;  // the context whose downloads this window watches, if any
  GtkCssProvider* css_ = nullptr;
  std::string css_text_;
  bool css_loaded_ = false;  // at the first showing; from then on CSS is loaded as it is set
  std::unique_ptr<FindBar> find_bar_;  // with the browser keys only
  std::unique_ptr<OpenerHandover> opener_handover_;
  NavigationGestures unasked_gestures_;     // of the navigations that went on unasked
  NavigationGestures navigation_gestures_;  // of all that went on
  DownloadGate download_gate_;
  std::unique_ptr<PageFailures> page_failures_;  // with recover_page only
  std::unique_ptr<DownloadHandovers> download_handovers_;  // with download_handler only
  std::unique_ptr<WindowGeometry> geometry_;
  std::string widget_name_;
  ZoomHandler zoom_handler_;
  KeyHandler key_handler_;
  CloseHandler close_handler_;
  double scroll_delta_ = 0;
  CrashReloads crash_reloads_;
  bool reload_asked_ = false;    // by the user, and no load has started since
  WebSession* session_ = nullptr;  // the app's, which outlives its windows' signals
  bool shown_ = false;           // mapped at least once
  bool page_loaded_ = false;     // a load has finished at least once
  bool restart_asked_ = false;   // the web process is being ended to load the page again
};

}  // namespace varno::shell::gtk
