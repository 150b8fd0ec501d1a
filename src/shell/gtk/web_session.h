#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "shell/cookies.h"
#include "shell/gtk/desktop_app.h"
#include "shell/downloads/download_saver.h"
#include "shell/spelling/spell_checking.h"

namespace varno::shell::gtk {

// The cookie store of the network session, through its WebKit cookie manager, kept in a file.
class SessionCookies final : public CookieStore {
 public:
  SessionCookies(DesktopApp& app, WebKitWebContext* context, std::filesystem::path file)
      : app_(app), context_(context), file_(std::move(file)) {}

  void read_cookies(const std::string& url, CookieAnswer answer) override;
  Result<void> set_cookie(Cookie cookie) override;

  // Main thread. The first call opens the file; asking the context for its manager starts the network process.
  WebKitCookieManager* manager();

  // After the loop has ended: reads still waiting for the store are dropped unanswered.
  void abandon_requests();

 private:
  struct Pending {
    SessionCookies* store;
    std::uint64_t id;
  };
  static void on_cookies(GObject* manager, GAsyncResult* result, gpointer pending);

  DesktopApp& app_;
  WebKitWebContext* context_;
  std::filesystem::path file_;
  WebKitCookieManager* manager_ = nullptr;  // with the file open
  std::mutex mutex_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, CookieAnswer> waiting_;
};

// The one network session of every webview: its data (cookies included) under the data folder, its cache
// under the cache folder, the app scheme that serves the embedded pages, and where its downloads go. Main
// thread only.
class WebSession {
 public:
  static Result<std::unique_ptr<WebSession>> create(DesktopApp& app);
  ~WebSession();

  WebKitWebContext* web_context() const { return context_; }
  SessionCookies& cookies() { return *cookies_; }
  DownloadSaver& downloads() { return downloads_; }
  // A content manager for one webview, with the global scripts for the local pages. The caller owns it.
  WebKitUserContentManager* new_content_manager() const;
  // A webview of this session (floating, as a new widget is), with the cookie store open before it can load.
  WebKitWebView* new_web_view(WebKitUserContentManager* content);
  void abandon_requests() { cookies_->abandon_requests(); }
  // Spell checking comes on as SpellCheckingStart::after says. The windows ask once they are shown.
  void check_spelling_after(std::chrono::seconds wait);

 private:
  WebSession(DesktopApp& app, WebKitWebContext* context, std::filesystem::path cookie_file,
             std::filesystem::path download_list);
  static void serve(WebKitURISchemeRequest* request, gpointer self);

  DesktopApp& app_;
  WebKitWebContext* context_;
  std::unique_ptr<SessionCookies> cookies_;
  DownloadSaver downloads_;
  SpellCheckingStart spelling_;
};

}  // namespace varno::shell::gtk
