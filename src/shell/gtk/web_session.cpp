/*
 * Sets up the web context that the program's webviews share, serves the local pages over the app
 * scheme and reads and writes the engine's cookies. Creating a session makes the data folder, then
 * the context, then registers the scheme handler. Cookie calls are posted to the app's loop; a
 * read files its callback in a map under a number, and the engine's later answer finds it by that
 * number. The mutex guards the map and the counter. The cookie file is opened by the first webview
 * or cookie call, whichever comes first.
 */
#include "shell/gtk/web_session.h"

#include <glib/gstdio.h>

#include "context/asset_serving.h"
#include "shell/app_origin.h"
#include "shell/spelling/spell_checking.h"
#include "shell/gtk/web_context.h"
#include "shell/messages.h"
#include "url/url.h"
#include "shell/xdg_dirs.h"

namespace varno::shell::gtk {
namespace {

using Clock = std::chrono::system_clock;

// A folder that already exists counts as success; those created are open to their owner alone.
Result<void> make_folder(const std::filesystem::path& folder) {
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
    return Error{"Cannot create " + folder.string() + ": " + g_strerror(errno)};
  return {};
}

Cookie from_soup(SoupCookie* soup) {
  Cookie cookie{.name = soup_cookie_get_name(soup), .value = soup_cookie_get_value(soup)};
  std::string domain = soup_cookie_get_domain(soup);
  // The dot is libsoup's mark for subdomains, not part of the host: `.example.org` is reported as
  // `example.org`.
  if (domain.starts_with('.')) domain.erase(0, 1);
  cookie.domain = domain;
  cookie.path = soup_cookie_get_path(soup);
  // Null for a session cookie, whose `expires` is then left unset.
  if (GDateTime* expires = soup_cookie_get_expires(soup))
    cookie.expires = cookie_expiry(std::chrono::sys_seconds(std::chrono::seconds(g_date_time_to_unix(expires))));
  cookie.secure = soup_cookie_get_secure(soup);
  cookie.http_only = soup_cookie_get_http_only(soup);
  switch (soup_cookie_get_same_site_policy(soup)) {
    case SOUP_SAME_SITE_POLICY_STRICT: cookie.same_site = SameSite::strict; break;
    case SOUP_SAME_SITE_POLICY_LAX: cookie.same_site = SameSite::lax; break;
    case SOUP_SAME_SITE_POLICY_NONE: cookie.same_site = SameSite::none; break;
  }
  return cookie;
}

// A cookie with a Domain goes to that host and its subdomains: libsoup marks that with a leading dot. An
// IP address never has subdomains and must match as it is.
SoupCookie* to_soup(const Cookie& cookie) {
  // Read without a check: set_cookie has refused a cookie without a domain.
  std::string domain = *cookie.domain;
  if (domain.starts_with('.')) domain.erase(0, 1);
  // One character rather than the text ".": GCC 12 warns falsely (-Wrestrict) on that form in optimised builds.
  if (!g_hostname_is_ip_address(domain.c_str())) domain.insert(0, 1, '.');
  // To libsoup -1 means a session cookie and 0 one that has expired already. A negative age
  // becomes 0, and a large one is capped before the cast: 3000000000 gives 2147483647.
  const int max_age = cookie.max_age ? static_cast<int>(std::clamp<std::int64_t>(*cookie.max_age, 0, G_MAXINT)) : -1;
  SoupCookie* soup = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), domain.c_str(),
                                     cookie.path && !cookie.path->empty() ? cookie.path->c_str() : "/", max_age);
  // Max-Age wins when a cookie has both.
  if (!cookie.max_age && cookie.expires) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(cookie.expires->time_since_epoch()).count();
    GDateTime* expires = g_date_time_new_from_unix_utc(seconds);
    soup_cookie_set_expires(soup, expires);
    g_date_time_unref(expires);
  }
  soup_cookie_set_secure(soup, cookie.secure);
  soup_cookie_set_http_only(soup, cookie.http_only);
  if (cookie.same_site) {
    switch (*cookie.same_site) {
      case SameSite::strict: soup_cookie_set_same_site_policy(soup, SOUP_SAME_SITE_POLICY_STRICT); break;
      case SameSite::lax: soup_cookie_set_same_site_policy(soup, SOUP_SAME_SITE_POLICY_LAX); break;
      case SameSite::none: soup_cookie_set_same_site_policy(soup, SOUP_SAME_SITE_POLICY_NONE); break;
    }
  }
  // Partitioned has no place in this cookie store; the cookie is kept unpartitioned.
  return soup;
}

}  // namespace

// --- Cookies

// Opened with the first webview, not with the context: the network process then starts after the first window
// has parsed the toolkit's theme instead of competing with it for the cores, and still before any request.
WebKitCookieManager* SessionCookies::manager() {
  if (!manager_) manager_ = open_cookie_file(context_, file_);
  return manager_;
}

void SessionCookies::read_cookies(const std::string& url, CookieAnswer answer) {
  // The manager answers on the main thread; nothing else waits in between.
  const bool posted = app_.post([this, url, answer]() mutable {
    std::uint64_t id = 0;
    {
      // Filed before the engine is asked, so that the answer can find it; the lock is let go
      // before the call into the engine.
      std::lock_guard lock(mutex_);
      id = next_id_++;
      waiting_.emplace(id, std::move(answer));
    }
    webkit_cookie_manager_get_cookies(manager(), url.c_str(), nullptr, &SessionCookies::on_cookies,
                                      new Pending{this, id});
  });
  // The task got a copy of the callback, so this one can still report the failure. It then runs on
  // the caller's thread, before read_cookies returns.
  if (!posted) answer(Error{std::string(kLoopGone)});
}

// Turns the engine's answer into a list or an error and hands it to the waiting callback. Pending
// carries a number instead of the callback, so abandon_requests can drop the callback while the
// engine still holds the Pending.
void SessionCookies::on_cookies(GObject* manager, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  GList* cookies = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(manager), result, &error);
  Result<std::vector<Cookie>> answer = Error{"The cookie store did not answer"};
  if (error) {
    answer = Error{std::string("Cannot read the cookies: ") + error->message};
    g_error_free(error);
  } else {
    std::vector<Cookie> list;
    for (GList* item = cookies; item; item = item->next) list.push_back(from_soup(static_cast<SoupCookie*>(item->data)));
    // The list and its cookies are ours to free; from_soup has copied what it needs.
    g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    answer = std::move(list);
  }
  CookieAnswer waiter;
  {
    std::lock_guard lock(pending->store->mutex_);
    auto found = pending->store->waiting_.find(pending->id);
    // No entry means that abandon_requests took the callback; the answer is dropped.
    if (found == pending->store->waiting_.end()) return;
    waiter = std::move(found->second);
    pending->store->waiting_.erase(found);
  }
  // Called with the lock released, so a callback that comes back to this store does not meet a
  // mutex its own thread holds.
  waiter(std::move(answer));
}

// Drops the waiting callbacks without calling them. They are swapped out under the lock but
// destroyed after it is released, since `abandoned` outlives the inner scope; whatever their
// destruction sets off runs without the mutex.
void SessionCookies::abandon_requests() {
  std::map<std::uint64_t, CookieAnswer> abandoned;
  {
    std::lock_guard lock(mutex_);
    abandoned.swap(waiting_);
  }
}

// Success means that the cookie was queued, not that the engine has stored it.
Result<void> SessionCookies::set_cookie(Cookie cookie) {
  // A lone dot is refused too, as to_soup would strip it to an empty host.
  if (!cookie.domain || cookie.domain->empty() || *cookie.domain == ".") return Error{std::string(kCookieWithoutDomain)};
  auto soup = std::shared_ptr<SoupCookie>(to_soup(cookie), soup_cookie_free);
  const bool posted = app_.post([this, soup] {
    webkit_cookie_manager_add_cookie(manager(), soup.get(), nullptr, nullptr, nullptr);
  });
  if (!posted) return Error{"Cannot queue the cookie: " + std::string(kLoopGone)};
  return {};
}

// --- The session

Result<std::unique_ptr<WebSession>> WebSession::create(DesktopApp& app) {
  auto data = app.data_dir();
  if (!data) return Error{data.error()};
  auto cache = cache_home();
  if (!cache) return Error{cache.error()};
  const std::filesystem::path data_folder = *data / "webview";
  const std::filesystem::path cache_folder = *cache / app.info().identifier / "webview";
  if (auto made = make_folder(data_folder); !made) return Error{made.error()};

  WebKitWebContext* context = new_web_context(data_folder, cache_folder);
  return std::unique_ptr<WebSession>(
      new WebSession(app, context, data_folder / "cookies.sqlite", *data / "partial-downloads.json"));
}

WebSession::WebSession(DesktopApp& app, WebKitWebContext* context, std::filesystem::path cookie_file,
                       std::filesystem::path download_list)
    : app_(app),
      context_(context),
      cookies_(std::make_unique<SessionCookies>(app, context, std::move(cookie_file))),
      downloads_(std::move(download_list)),
      spelling_(context) {
  // The context keeps `this` as a bare pointer for the handler, so the session must stay alive
  // while pages can be requested.
  register_app_scheme(context_, &WebSession::serve, this);
}

void WebSession::check_spelling_after(std::chrono::seconds wait) { spelling_.after(wait); }

WebSession::~WebSession() { g_object_unref(context_); }

void WebSession::serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<WebSession*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  guarded(self->app_, 0, [&] {
    const auto parts = url::parse(uri);
    if (!parts || parts->host != kLocalAssetHost) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No such page: %s", uri.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return 0;
    }
    const std::string& policy = self->app_.context().config.content_security_policy;
    context::AssetResponse answer = context::serve_asset(
        uri, policy.empty() ? std::nullopt : std::optional<std::string_view>(policy), *self->app_.context().assets);

    // g_bytes_new copies the body: the engine may read the stream after `answer` is gone.
    GBytes* body = g_bytes_new(answer.body.data(), answer.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& header : answer.headers) {
      soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
      if (g_ascii_strcasecmp(header.name.c_str(), "Content-Type") == 0)
        webkit_uri_scheme_response_set_content_type(response, header.value.c_str());
    }
    // The response takes ownership of the headers, which is why they are not released below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
    return 0;
  });
}

WebKitWebView* WebSession::new_web_view(WebKitUserContentManager* content) {
  // Called for its effect: the cookie file is attached before this webview can load anything.
  cookies_->manager();
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                      nullptr));
}

WebKitUserContentManager* WebSession::new_content_manager() const {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  if (const auto& scripts = app_.context().global_scripts) {
    // The global script object belongs to the local pages only.
    const std::string local_pages = std::string(kAppScheme) + "://" + std::string(kLocalAssetHost) + "/*";
    const gchar* const allow[] = {local_pages.c_str(), nullptr};
    for (std::string_view text : *scripts) {
      // A string_view need not end in a null byte, which the C call relies on.
      const std::string source(text);
      WebKitUserScript* script =
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
      webkit_user_content_manager_add_script(manager, script);
      // The manager holds its own reference by now.
      webkit_user_script_unref(script);
    }
  }
  return manager;
}

}  // namespace varno::shell::gtk
