/*
 * Connects WebKit's downloads to the matcher and keeps one GLib timer for its next deadline. When
 * the timer fires, overdue handovers are started again with webkit_web_view_download_uri, and
 * started() recognises those downloads by pointer or by a flag before it asks the matcher.
 */
#include "shell/downloads/download_handovers.h"

#include <algorithm>

namespace varno::shell::gtk {
namespace {

const char* uri_of(WebKitURIRequest* request) {
  const char* uri = webkit_uri_request_get_uri(request);
  return uri ? uri : "";
}

}  // namespace

DownloadHandovers::~DownloadHandovers() {
  // The timer holds a bare pointer to this object, so it must not outlive it.
  if (timer_) g_source_remove(timer_);
  for (WebKitDownload* ours : ours_) g_object_unref(ours);
}

void DownloadHandovers::handing_over(WebKitURIRequest* request) {
  const char* method = webkit_uri_request_get_http_method(request);
  matcher_.handing_over(HandoverMatcher::Clock::now(), uri_of(request), !method || g_strcmp0(method, "GET") == 0);
  wait_for_next_deadline();
}

void DownloadHandovers::asked_again(const char* uri) { matcher_.asked_again(uri ? uri : ""); }

HandoverMatcher::Start DownloadHandovers::started(WebKitDownload* download) {
  // The pointer is not known yet while the download call runs, so the flag stands in for it.
  // Asking the matcher here would find the restart just recorded and cancel our own download as a
  // late copy.
  if (starting_again_) {
    told_while_starting_ = true;
    return HandoverMatcher::Start::handed_over;
  }
  const auto ours = std::find(ours_.begin(), ours_.end(), download);
  if (ours != ours_.end()) {
    g_object_unref(*ours);
    ours_.erase(ours);
    return HandoverMatcher::Start::handed_over;
  }
  const auto start = matcher_.started(HandoverMatcher::Clock::now(), uri_of(webkit_download_get_request(download)));
  if (start == HandoverMatcher::Start::late_copy) webkit_download_cancel(download);
  return start;
}

// One timer at a time, for the earliest handover: later ones are handed over later, so never due before it.
void DownloadHandovers::wait_for_next_deadline() {
  if (timer_) return;
  const auto deadline = matcher_.next_deadline();
  if (!deadline) return;
  // Rounded up, since a timer that fired a fraction of a millisecond early would find nothing due;
  // a deadline already past gives 0.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - HandoverMatcher::Clock::now());
  timer_ = g_timeout_add(static_cast<guint>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0)), &on_deadline,
                         this);
}

gboolean DownloadHandovers::on_deadline(gpointer data) {
  auto& self = *static_cast<DownloadHandovers*>(data);
  // This source ends with the return below; a stale id would keep wait_for_next_deadline() from
  // setting the next timer.
  self.timer_ = 0;
  for (const std::string& uri : self.matcher_.to_start_again(HandoverMatcher::Clock::now())) {
    // Its start is told on the context as any other, which takes it as the page's.
    self.starting_again_ = true;
    self.told_while_starting_ = false;
    WebKitDownload* ours = webkit_web_view_download_uri(self.webview_, uri.c_str());
    self.starting_again_ = false;
    // The call returned a reference of ours: dropped now if the start was already told, else kept
    // until started() finds the pointer.
    if (self.told_while_starting_)
      g_object_unref(ours);
    else
      self.ours_.push_back(ours);
  }
  self.wait_for_next_deadline();
  return G_SOURCE_REMOVE;
}

}  // namespace varno::shell::gtk
