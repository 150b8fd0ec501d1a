#include "shell/pages/page_failures.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include "shell/pages/failure_page.h"

namespace varno::shell::gtk {
namespace {

std::optional<PageProblem> problem_of(const GError* error, bool certificate_refused) {
  // The engine shows nothing for these, and neither do we.
  if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
      error->domain == WEBKIT_DOWNLOAD_ERROR ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    return std::nullopt;
  if (certificate_refused || g_error_matches(error, G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE))
    return PageProblem::untrusted;
  return PageProblem::unreachable;
}

std::string certificate_reason(GTlsCertificateFlags flags) {
  if (flags & G_TLS_CERTIFICATE_UNKNOWN_CA) return "The certificate is not trusted.";
  if (flags & G_TLS_CERTIFICATE_BAD_IDENTITY) return "The certificate belongs to another site.";
  if (flags & G_TLS_CERTIFICATE_EXPIRED) return "The certificate has expired.";
  if (flags & G_TLS_CERTIFICATE_NOT_ACTIVATED) return "The certificate is not valid yet.";
  if (flags & G_TLS_CERTIFICATE_REVOKED) return "The certificate has been revoked.";
  if (flags & G_TLS_CERTIFICATE_INSECURE) return "The certificate is signed insecurely.";
  return "The certificate could not be checked.";
}

std::string stop_reason(WebKitWebProcessTerminationReason reason) {
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) return "The page used too much memory.";
  return "The page's process ended unexpectedly.";
}

// The status of the answer the committed page came from; 0 for content that came from no server, as ours.
guint committed_status(WebKitWebView* webview) {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(webview);
  WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
  return response ? webkit_uri_response_get_status_code(response) : 0;
}

// The address the load under way asks for, after its redirects. The view's own address stays that of the page
// shown until the load of a link or of the page's script commits.
std::string loading_address(WebKitWebView* webview) {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(webview);
  const char* uri = resource ? webkit_web_resource_get_uri(resource) : webkit_web_view_get_uri(webview);
  return uri ? uri : "";
}

}  // namespace

PageFailures::PageFailures(WebKitWebView* webview, std::string app_name)
    : webview_(webview), app_name_(std::move(app_name)) {
  g_signal_connect(webview_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(webview_, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), this);
  g_signal_connect(webview_, "notify::is-loading", G_CALLBACK(on_loading), this);
}

PageFailures::~PageFailures() {
  stop_waiting();
  stop_waiting_for_answer();
  g_signal_handlers_disconnect_by_data(webview_, this);
  if (network_) g_signal_handlers_disconnect_by_data(network_, this);
}

bool PageFailures::load_failed(const char* uri, const GError* error) {
  answered_ = false;
  const auto certificate = std::exchange(refused_certificate_, std::nullopt);
  const auto problem = problem_of(error, certificate.has_value());
  if (!problem) return false;
  show(*problem, certificate ? certificate_reason(*certificate) : error->message, uri);
  return true;
}

void PageFailures::process_stopped(WebKitWebProcessTerminationReason reason) {
  show(PageProblem::stopped, stop_reason(reason), webkit_web_view_get_uri(webview_));
}

void PageFailures::service_back() {
  if (showing_ && retries_.back(PageRetries::Clock::now())) load_again_now();
}

// Without a base the page has an origin of its own, none of the address's: no script or storage of the site
// reaches it.
void PageFailures::show(PageProblem problem, const std::string& reason, const char* uri) {
  // Watched from the first failure on, so that a start that reaches the service does not set it up.
  if (!network_) {
    network_ = g_network_monitor_get_default();
    g_signal_connect(network_, "network-changed", G_CALLBACK(on_network_changed), this);
  }
  const std::string address = uri ? uri : "";
  const std::string html =
      failure_page_html({.problem = problem, .app_name = app_name_, .reason = reason, .address = address});
  loading_ = problem;
  webkit_web_view_load_alternate_html(webview_, html.c_str(), address.c_str(), nullptr);
}

// A reload of the engine's alternate content loads the address it stands for.
void PageFailures::load_again_now() {
  stop_waiting();
  webkit_web_view_reload(webview_);
}

void PageFailures::stop_waiting() {
  if (wait_) g_source_remove(wait_);
  wait_ = 0;
}

void PageFailures::wait_for_answer(PageRetries::Clock::time_point due) {
  stop_waiting_for_answer();
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - PageRetries::Clock::now());
  answer_wait_ = g_timeout_add(static_cast<guint>(std::max<std::int64_t>(wait.count(), 0)),
                               &PageFailures::on_no_answer, this);
}

void PageFailures::stop_waiting_for_answer() {
  if (answer_wait_) g_source_remove(answer_wait_);
  answer_wait_ = 0;
}

void PageFailures::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<PageFailures*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    self->stop_waiting();
    self->showing_.reset();
    self->refused_certificate_.reset();
    self->answered_ = false;
    // Our own page needs no answer; the address's load does.
    if (!self->loading_) self->wait_for_answer(self->retries_.tried(PageRetries::Clock::now()));
    return;
  }
  // A redirect is an answer: the address it names gets the same time.
  if (event == WEBKIT_LOAD_REDIRECTED && self->answer_wait_) {
    self->wait_for_answer(PageRetries::Clock::now() + PageRetries::kLongestUnanswered);
    return;
  }
  if (event == WEBKIT_LOAD_FINISHED) {
    if (std::exchange(self->answered_, false)) self->retries_.loaded();
    return;
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  self->stop_waiting_for_answer();
  if (committed_status(self->webview_) != 0) {
    self->loading_.reset();
    self->answered_ = true;
    return;
  }
  self->showing_ = std::exchange(self->loading_, std::nullopt);
  if (!self->showing_) return;
  const auto now = PageRetries::Clock::now();
  if (const auto due = self->retries_.shown(now, *self->showing_)) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - now);
    self->wait_ = g_timeout_add(static_cast<guint>(wait.count()), &PageFailures::on_wait_over, self);
  }
}

gboolean PageFailures::on_tls_errors(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags flags,
                                     gpointer data) {
  static_cast<PageFailures*>(data)->refused_certificate_ = flags;
  return FALSE;  // the load fails, and its failure shows the page
}

void PageFailures::on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  if (available) static_cast<PageFailures*>(data)->service_back();
}

gboolean PageFailures::on_wait_over(gpointer data) {
  auto* self = static_cast<PageFailures*>(data);
  self->wait_ = 0;
  self->load_again_now();
  return G_SOURCE_REMOVE;
}

// A load that failed, was stopped or became a download has ended without a page.
void PageFailures::on_loading(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<PageFailures*>(data);
  if (!webkit_web_view_is_loading(self->webview_)) self->stop_waiting_for_answer();
}

// Our page stops the load under way, as any new load does; the engine tells of that stop and shows nothing.
gboolean PageFailures::on_no_answer(gpointer data) {
  auto* self = static_cast<PageFailures*>(data);
  self->answer_wait_ = 0;
  const std::string reason = self->app_name_ + " did not answer within " +
                             std::to_string(PageRetries::kLongestUnanswered.count()) + " seconds.";
  self->show(PageProblem::unreachable, reason, loading_address(self->webview_).c_str());
  return G_SOURCE_REMOVE;
}

}  // namespace varno::shell::gtk
