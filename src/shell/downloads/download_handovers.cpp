#include "shell/downloads/download_handovers.h"

#include <algorithm>
#include <utility>

namespace varno::shell::gtk {
namespace {

// Far more than a page hands over at one moment.
constexpr std::size_t kLatestStartedAgain = 16;

std::string uri_of(WebKitURIRequest* request) {
  const char* uri = webkit_uri_request_get_uri(request);
  return uri ? uri : "";
}

}  // namespace

DownloadHandovers::~DownloadHandovers() {
  for (Handover* handover : pending_) {
    g_source_remove(handover->timeout);
    delete handover;
  }
  while (!started_again_.empty()) forget_oldest_started_again();
}

void DownloadHandovers::forget_oldest_started_again() {
  if (started_again_.front().ours) g_object_unref(started_again_.front().ours);
  started_again_.pop_front();
}

void DownloadHandovers::handing_over(WebKitURIRequest* request) {
  const char* method = webkit_uri_request_get_http_method(request);
  auto* handover = new Handover{.owner = this, .uri = uri_of(request), .get = !method || g_strcmp0(method, "GET") == 0};
  handover->timeout = g_timeout_add(std::chrono::milliseconds(kLongestHandover).count(), &on_too_late, handover);
  pending_.push_back(handover);
}

bool DownloadHandovers::started(WebKitDownload* download) {
  if (starting_again_) return true;
  for (auto& again : started_again_) {
    if (again.ours != download) continue;
    g_object_unref(std::exchange(again.ours, nullptr));
    return true;
  }
  const std::string uri = uri_of(webkit_download_get_request(download));
  const auto late = std::find_if(started_again_.begin(), started_again_.end(),
                                 [&](const StartedAgain& again) { return again.uri == uri; });
  if (late != started_again_.end()) {
    if (late->ours) g_object_unref(late->ours);
    started_again_.erase(late);
    webkit_download_cancel(download);
    return false;
  }
  const auto handover =
      std::find_if(pending_.begin(), pending_.end(), [&](const Handover* pending) { return pending->uri == uri; });
  if (handover != pending_.end()) {
    g_source_remove((*handover)->timeout);
    delete *handover;
    pending_.erase(handover);
  }
  return true;
}

gboolean DownloadHandovers::on_too_late(gpointer data) {
  auto* handover = static_cast<Handover*>(data);
  DownloadHandovers& self = *handover->owner;
  self.pending_.erase(std::find(self.pending_.begin(), self.pending_.end(), handover));
  if (handover->get) {
    if (self.started_again_.size() == kLatestStartedAgain) self.forget_oldest_started_again();
    // Its start is told on the context as any other, which takes it as the page's.
    self.starting_again_ = true;
    WebKitDownload* ours = webkit_web_view_download_uri(self.webview_, handover->uri.c_str());
    self.starting_again_ = false;
    self.started_again_.push_back({.uri = handover->uri, .ours = ours});
  }
  delete handover;
  return G_SOURCE_REMOVE;
}

}  // namespace varno::shell::gtk
