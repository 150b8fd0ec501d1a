#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "shell/pages/page_retries.h"

namespace varno::shell::gtk {

// The window's own page in place of the engine's: for a top-level load that failed for the network or on a
// refused certificate, and for a page whose web process ended again soon after it was loaded again. The page
// is the engine's alternate content for the address, so the history keeps the address and a reload loads it
// again; after a failure for the network that happens by itself as PageRetries says, and at once when the
// desktop reports the network is back. A load that gets no answer in time is stopped and shown as a failure for
// the network of the address it asked for. Main thread.
class PageFailures {
 public:
  PageFailures(WebKitWebView* webview, std::string app_name);
  ~PageFailures();
  PageFailures(const PageFailures&) = delete;
  PageFailures& operator=(const PageFailures&) = delete;

  // A top-level load of `uri` that the window's rule allowed has failed: true when the page is shown for it,
  // false for a failure that shows nothing (a stop, a refusal, a download).
  bool load_failed(const char* uri, const GError* error);
  // The page's web process ended and the page is not loaded again by itself.
  void process_stopped(WebKitWebProcessTerminationReason reason);
  // The service answers again: the page shown for an unreachable address loads it now.
  void service_back();

 private:
  void show(PageProblem problem, const std::string& reason, const char* uri);
  void load_again_now();
  void stop_waiting();
  void wait_for_answer(PageRetries::Clock::time_point due);
  void stop_waiting_for_answer();
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_tls_errors(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags flags,
                                gpointer self);
  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer self);
  static gboolean on_wait_over(gpointer self);
  static void on_loading(GObject*, GParamSpec*, gpointer self);
  static gboolean on_no_answer(gpointer self);

  WebKitWebView* webview_;
  std::string app_name_;
  GNetworkMonitor* network_ = nullptr;  // the desktop's
  PageRetries retries_;
  std::optional<PageProblem> loading_;  // the page asked for, until its load commits
  std::optional<PageProblem> showing_;  // the page on screen, until another load starts
  std::optional<GTlsCertificateFlags> refused_certificate_;  // of the load now failing
  // The site answered the load under way; it counts as loaded once the page is complete, not when the
  // connection breaks off during its body.
  bool answered_ = false;
  guint wait_ = 0;         // the timeout that loads the address again
  guint answer_wait_ = 0;  // the timeout that gives up the load under way
};

}  // namespace varno::shell::gtk
