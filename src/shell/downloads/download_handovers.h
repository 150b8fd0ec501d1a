#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <string>

namespace varno::shell::gtk {

// A main-frame answer that the window downloads is handed over from the page's load to a download of its own.
// When the page navigates again at that moment the engine can drop the handover: the load ends as handed
// over, yet no download starts and none is told of. Such a handover is started again as a download of the
// same address, so that the user hears of it as of any other; the engine's own download, should it start
// after all, is then cancelled unheard. An answer to anything but a GET cannot be asked for again. Main thread.
class DownloadHandovers {
 public:
  // The engine starts a download it took over at once; one not started by then was dropped.
  static constexpr std::chrono::seconds kLongestHandover{2};

  explicit DownloadHandovers(WebKitWebView* webview) : webview_(webview) {}
  ~DownloadHandovers();
  DownloadHandovers(const DownloadHandovers&) = delete;
  DownloadHandovers& operator=(const DownloadHandovers&) = delete;

  // The page's load of `request` is to end as a download.
  void handing_over(WebKitURIRequest* request);
  // A download of the page has started: false for the engine's late one of a handover started again, which
  // is cancelled.
  bool started(WebKitDownload* download);

 private:
  struct Handover {
    DownloadHandovers* owner;
    std::string uri;
    bool get;
    guint timeout = 0;
  };
  // A handover started again: ours until it has started, and the address of the engine's late one.
  struct StartedAgain {
    std::string uri;
    WebKitDownload* ours;  // a reference, until its start is told
  };
  static gboolean on_too_late(gpointer handover);
  void forget_oldest_started_again();

  WebKitWebView* webview_;
  std::deque<Handover*> pending_;
  std::deque<StartedAgain> started_again_;  // the latest few
  bool starting_again_ = false;  // the engine may tell of the start before it returns the download
};

}  // namespace varno::shell::gtk
