/*
 * Keeps a window's state in memory and plays the desktop, the user and the page towards it. An
 * operation that can fail asks refused() first, then changes the state and in many cases adds to
 * the log. The user's and the page's acts skip refused() and the log, and go to the handlers and
 * to the rules in the attributes. The mutex is not held while a handler, a rule or on_destroyed_
 * runs, so these may call the window. The attributes do not change after construction and are read
 * without it.
 */
#include "shell/fakes/fake_window.h"

#include <sstream>

#include "shell/app_origin.h"
#include "shell/messages.h"
#include "shell/keys/zoom_keys.h"

namespace varno::shell::fakes {
namespace {

std::string content_url(const WindowContent& content) {
  // A page of the app is given by its path and gets its full URL here; other content brings its
  // own.
  if (const auto* page = std::get_if<AppPage>(&content)) return app_page_url(page->path);
  return std::get<ExternalUrl>(content).url;
}

}  // namespace

// attributes_ is declared before visible_ and url_, so both are set from the member and not from
// the parameter, which has been moved from by then.
FakeWindow::FakeWindow(WindowAttributes attributes, std::function<void(const std::string&)> on_destroyed,
                       LinkOpener* opener)
    : attributes_(std::move(attributes)),
      on_destroyed_(std::move(on_destroyed)),
      opener_(opener),
      visible_(attributes_.visible),
      url_(content_url(attributes_.content)) {}

std::optional<Error> FakeWindow::refused(WindowOp op) const {
  // Comes before the scripted failures: a destroyed window reports that it is gone, even for an
  // operation that was set to fail with another text.
  if (destroyed_) return Error{window_gone_error(attributes_.label)};
  if (auto failure = failures_.find(op); failure != failures_.end()) return Error{failure->second};
  return std::nullopt;
}

// The change runs with the mutex held, so it may only touch fields; a call to a locking method
// from it would deadlock. A refused request leaves both the state and the log as they were.
Result<void> FakeWindow::request(WindowOp op, std::string entry, const std::function<void()>& change) {
  std::lock_guard lock(mutex_);
  if (auto error = refused(op)) return *error;
  change();
  log_.push_back(std::move(entry));
  return {};
}

Result<void> FakeWindow::show() {
  return request(WindowOp::show, "show", [&] { visible_ = true; });
}

Result<void> FakeWindow::hide() {
  return request(WindowOp::hide, "hide", [&] {
    visible_ = false;
    // show() does not give the focus back; that takes a focus() of its own.
    focused_ = false;
  });
}

Result<void> FakeWindow::unminimize() {
  return request(WindowOp::unminimize, "unminimize", [&] { minimized_ = false; });
}

Result<void> FakeWindow::focus() {
  return request(WindowOp::focus, "focus", [&] { focused_ = true; });
}

Result<bool> FakeWindow::is_visible() {
  std::lock_guard lock(mutex_);
  if (auto error = refused(WindowOp::is_visible)) return *error;
  return visible_;
}

Result<void> FakeWindow::destroy() {
  auto done = request(WindowOp::destroy, "destroy", [&] {
    destroyed_ = true;
    visible_ = false;
  });
  // Called after request() has released the mutex, and only on success. A second destroy() is
  // refused as the window is gone, so it does not notify the owner again.
  if (done && on_destroyed_) on_destroyed_(attributes_.label);
  return done;
}

Result<void> FakeWindow::reload() {
  return request(WindowOp::reload, "reload", [] {});
}

Result<void> FakeWindow::navigate(const std::string& url) {
  // The navigation rule is the webview's, asked like for any other navigation.
  {
    std::lock_guard lock(mutex_);
    if (auto error = refused(WindowOp::navigate)) return *error;
    // Logged before the rule is asked. A navigation that the rule turns down is still in the log
    // and returns success, but url() keeps the old address.
    log_.push_back("navigate " + url);
  }
  if (allows({.url = url, .source = NavigationSource::page})) set_url(url);
  return {};
}

Result<void> FakeWindow::retry_unreachable_page() {
  return request(WindowOp::retry_unreachable_page, "retry_unreachable_page", [] {});
}

Result<std::string> FakeWindow::url() {
  std::lock_guard lock(mutex_);
  if (auto error = refused(WindowOp::url)) return *error;
  return url_;
}

Result<double> FakeWindow::zoom() {
  std::lock_guard lock(mutex_);
  if (auto error = refused(WindowOp::zoom)) return *error;
  return zoom_;
}

Result<void> FakeWindow::set_zoom(double zoom) {
  {
    std::lock_guard lock(mutex_);
    if (auto error = refused(WindowOp::set_zoom)) return *error;
    std::ostringstream entry;
    // Written in the stream's default format: 1.0 is logged as "set_zoom 1" and 1.25 as "set_zoom
    // 1.25". A request for the current zoom is logged too.
    entry << "set_zoom " << zoom;
    log_.push_back(entry.str());
  }
  change_zoom(zoom);
  return {};
}

void FakeWindow::change_zoom(double zoom) {
  ZoomHandler handler;
  {
    std::lock_guard lock(mutex_);
    // An unchanged zoom is not reported. This also ends the round when the handler itself sets the
    // zoom it was just told.
    if (zoom == zoom_) return;
    zoom_ = zoom;
    handler = zoom_handler_;
  }
  if (handler) handler(zoom);
}

Result<void> FakeWindow::on_zoom_changed(ZoomHandler handler) {
  std::lock_guard lock(mutex_);
  // The three handler setters share attach_handler, so one scripted failure stops them all.
  if (auto error = refused(WindowOp::attach_handler)) return *error;
  zoom_handler_ = std::move(handler);
  return {};
}

Result<void> FakeWindow::on_key_press(KeyHandler handler) {
  std::lock_guard lock(mutex_);
  if (auto error = refused(WindowOp::attach_handler)) return *error;
  key_handler_ = std::move(handler);
  return {};
}

Result<void> FakeWindow::on_close_request(CloseHandler handler) {
  std::lock_guard lock(mutex_);
  if (auto error = refused(WindowOp::attach_handler)) return *error;
  close_handler_ = std::move(handler);
  return {};
}

void FakeWindow::style_frame(const FrameColors& colors) {
  std::lock_guard lock(mutex_);
  frame_ = colors;
}

std::vector<std::string> FakeWindow::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

bool FakeWindow::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

bool FakeWindow::minimized() const {
  std::lock_guard lock(mutex_);
  return minimized_;
}

bool FakeWindow::focused() const {
  std::lock_guard lock(mutex_);
  return focused_;
}

bool FakeWindow::destroyed() const {
  std::lock_guard lock(mutex_);
  return destroyed_;
}

std::optional<FrameColors> FakeWindow::frame() const {
  std::lock_guard lock(mutex_);
  return frame_;
}

bool FakeWindow::allows(const Navigation& navigation) {
  if (!attributes_.navigation_rule) return true;
  const NavigationAnswer answer = attributes_.navigation_rule(navigation);
  // The opener's result is dropped, and without an opener the link goes nowhere. In both cases the
  // window itself does not navigate.
  if (answer == NavigationAnswer::hand_to_opener && opener_) (void)opener_->open(navigation.url);
  return answer == NavigationAnswer::allow;
}

bool FakeWindow::user_navigates(const std::string& url) {
  const bool allowed = allows({.url = url, .source = NavigationSource::user});
  if (allowed) set_url(url);
  return allowed;
}

void FakeWindow::page_requests_window(const std::string& url) {
  // The opener gets the URL only when the rule returns true; without a rule the request is
  // dropped.
  if (attributes_.new_window_rule && attributes_.new_window_rule(url) && opener_) (void)opener_->open(url);
}

bool FakeWindow::page_download_ends(const DownloadEnd& end) {
  if (!attributes_.download_handler) return false;
  attributes_.download_handler(end);
  return true;
}

std::optional<std::string> FakeWindow::page_asks_permission(const PermissionRequest& request) {
  if (!attributes_.permission_rule) return std::nullopt;
  return attributes_.permission_rule(request);
}

bool FakeWindow::user_closes() {
  CloseHandler handler;
  {
    std::lock_guard lock(mutex_);
    // A window that is already gone is not closed again, and its close handler is not asked.
    if (destroyed_) return false;
    handler = close_handler_;
  }
  // The handler's false keeps the window open. It runs unlocked, so it can call hide() instead of
  // letting the window close.
  if (handler && !handler()) return false;
  {
    std::lock_guard lock(mutex_);
    // Set here and not through destroy(), so the close adds no "destroy" to the log and a failure
    // scripted for destroy does not stop it.
    destroyed_ = true;
    visible_ = false;
  }
  if (on_destroyed_) on_destroyed_(attributes_.label);
  return true;
}

bool FakeWindow::user_presses(const KeyPress& key) {
  KeyHandler handler;
  double zoom = 0;
  {
    std::lock_guard lock(mutex_);
    handler = key_handler_;
    zoom = zoom_;
  }
  // A key that the handler consumes does not reach the zoom keys.
  if (handler && handler(key)) return true;
  const auto step = attributes_.zoom_keys ? zoom_key(key) : std::nullopt;
  if (!step) return false;
  // Goes through change_zoom(), so the zoom handler hears of it but no "set_zoom" is logged. The
  // key counts as consumed even if the zoom stays the same.
  change_zoom(step_zoom(zoom, *step));
  return true;
}

void FakeWindow::user_zooms(double zoom) { change_zoom(zoom); }

void FakeWindow::user_minimizes() {
  std::lock_guard lock(mutex_);
  minimized_ = true;
  // unminimize() clears only the minimized mark, so the focus stays lost until focus().
  focused_ = false;
}

void FakeWindow::set_url(std::string url) {
  std::lock_guard lock(mutex_);
  url_ = std::move(url);
}

void FakeWindow::fail(WindowOp op, std::string text) {
  std::lock_guard lock(mutex_);
  failures_[op] = std::move(text);
}

void FakeWindow::heal(WindowOp op) {
  std::lock_guard lock(mutex_);
  failures_.erase(op);
}

}  // namespace varno::shell::fakes
