#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shell/fakes/fake_cookie_store.h"
#include "shell/link_opener.h"
#include "shell/window.h"

namespace varno::shell::fakes {

enum class WindowOp {
  show,
  hide,
  unminimize,
  focus,
  is_visible,
  destroy,
  reload,
  navigate,
  retry_unreachable_page,
  url,
  zoom,
  set_zoom,
  attach_handler,  // on_zoom_changed, on_key_press, on_close_request
};

// A window without a screen. It keeps the state that the operations change, logs each successful request,
// and lets a test act as the user or the page. Operations run on the caller's thread.
class FakeWindow final : public Window {
 public:
  // `on_destroyed` lets the owning fake application forget the window; `opener` (may be null) takes what the
  // rules hand to the desktop, with no gesture gate: every act of the test is the user's.
  explicit FakeWindow(WindowAttributes attributes, std::function<void(const std::string&)> on_destroyed = {},
                      LinkOpener* opener = nullptr);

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

  // --- What happened.
  const WindowAttributes& attributes() const { return attributes_; }
  // Successful requests in order: "show", "hide", "unminimize", "focus", "destroy", "reload",
  // "navigate <url>", "retry_unreachable_page", "set_zoom <zoom>".
  std::vector<std::string> log() const;
  bool visible() const;
  bool minimized() const;
  bool focused() const;
  bool destroyed() const;
  std::optional<FrameColors> frame() const;
  FakeCookieStore& fake_cookies() { return cookies_; }

  // --- The user and the page.
  // Asks the navigation rule, as the user's own; an allowed navigation becomes the current URL. True when allowed.
  bool user_navigates(const std::string& url);
  // Asks the new-window rule; no window opens.
  void page_requests_window(const std::string& url);
  // A download of the page ends; the download handler hears of it. False when there is none, as the page
  // then downloads nothing.
  bool page_download_ends(const DownloadEnd& end);
  // Asks the permission rule: the question the user would be asked, or nothing when it is refused at once.
  std::optional<std::string> page_asks_permission(const PermissionRequest& request);
  // Asks the close handler; without one, or when it allows, the window is destroyed. True when it closed.
  bool user_closes();
  // The key handler first; a key it leaves goes to the zoom keys when they are on. True when consumed.
  bool user_presses(const KeyPress& key);
  // The zoom changes as with the zoom keys; the zoom handler hears of it.
  void user_zooms(double zoom);
  void user_minimizes();
  // Sets the current URL without asking the navigation rule, as a page's own history change would.
  void set_url(std::string url);

  // --- Failures: every later call of `op` fails with `text` until heal(op).
  void fail(WindowOp op, std::string text);
  void heal(WindowOp op);

 private:
  std::optional<Error> refused(WindowOp op) const;  // caller holds mutex_
  Result<void> request(WindowOp op, std::string entry, const std::function<void()>& change);
  void change_zoom(double zoom);
  bool allows(const Navigation& navigation);


  WindowAttributes attributes_;
  std::function<void(const std::string&)> on_destroyed_;
  LinkOpener* opener_;
  FakeCookieStore cookies_;

  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  std::map<WindowOp, std::string> failures_;
  bool visible_ = false;
  bool minimized_ = false;
  bool focused_ = false;
  bool destroyed_ = false;
  std::string url_;
  double zoom_ = 1.0;
  std::optional<FrameColors> frame_;
  ZoomHandler zoom_handler_;
  KeyHandler key_handler_;
  CloseHandler close_handler_;
};

}  // namespace varno::shell::fakes
