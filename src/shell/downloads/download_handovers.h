#pragma once

#include <webkit2/webkit2.h>

#include <vector>

#include "shell/downloads/handover_matcher.h"

namespace varno::shell::gtk {

// A window's handovers of answers to downloads, matched by its HandoverMatcher: a handover the engine dropped is
// started again as a download of the same address, so that the user hears of it as of any other, and the engine's
// late copy of it is cancelled unheard. Main thread.
class DownloadHandovers {
 public:
  explicit DownloadHandovers(WebKitWebView* webview) : webview_(webview) {}
  ~DownloadHandovers();
  DownloadHandovers(const DownloadHandovers&) = delete;
  DownloadHandovers& operator=(const DownloadHandovers&) = delete;

  // The page's load of `request` is to end as a download.
  void handing_over(WebKitURIRequest* request);
  // A navigation of the page to `uri` goes on.
  void asked_again(const char* uri);
  // A download of the page has started: what it is. A late copy is cancelled here; one started again counts as
  // handed over.
  HandoverMatcher::Start started(WebKitDownload* download);

 private:
  static gboolean on_deadline(gpointer self);
  void wait_for_next_deadline();

  WebKitWebView* webview_;
  HandoverMatcher matcher_;
  guint timer_ = 0;
  std::vector<WebKitDownload*> ours_;  // started again, a reference each until its start is told
  bool starting_again_ = false;        // the engine may tell of the start before it returns the download
  bool told_while_starting_ = false;
};

}  // namespace varno::shell::gtk
