#include "shell/http/curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <optional>
#include <string>

#ifndef VARNO_CURL_SONAME
#error "VARNO_CURL_SONAME names the libcurl the client was built against"
#endif

namespace varno::shell::http {
namespace {

// The library's symbol `name` as the type of `slot`; false when it has none.
template <typename Function>
bool find(void* library, const char* name, Function& slot) {
  void* symbol = dlsym(library, name);
  if (!symbol) return false;
  slot = reinterpret_cast<Function>(symbol);
  return true;
}

Result<const CurlLibrary*> load() {
  static CurlLibrary functions;
  // Never closed: the client's connections and handles may outlive any one caller.
  void* library = dlopen(VARNO_CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    return Error{std::string("The HTTP library could not be loaded: ") + (why ? why : VARNO_CURL_SONAME)};
  }
  decltype(&::curl_global_init) global_init = nullptr;
  CurlLibrary& f = functions;
  const bool complete =
      find(library, "curl_global_init", global_init) && find(library, "curl_easy_init", f.easy_init) &&
      find(library, "curl_easy_setopt", f.easy_setopt) && find(library, "curl_easy_getinfo", f.easy_getinfo) &&
      find(library, "curl_easy_pause", f.easy_pause) && find(library, "curl_easy_cleanup", f.easy_cleanup) &&
      find(library, "curl_easy_strerror", f.easy_strerror) && find(library, "curl_slist_append", f.slist_append) &&
      find(library, "curl_slist_free_all", f.slist_free_all) && find(library, "curl_multi_init", f.multi_init) &&
      find(library, "curl_multi_add_handle", f.multi_add_handle) &&
      find(library, "curl_multi_remove_handle", f.multi_remove_handle) &&
      find(library, "curl_multi_perform", f.multi_perform) && find(library, "curl_multi_poll", f.multi_poll) &&
      find(library, "curl_multi_wakeup", f.multi_wakeup) && find(library, "curl_multi_info_read", f.multi_info_read) &&
      find(library, "curl_multi_cleanup", f.multi_cleanup) && find(library, "curl_multi_strerror", f.multi_strerror);
  if (!complete) {
    return Error{std::string("The HTTP library ") + VARNO_CURL_SONAME + " lacks a function the client uses"};
  }
  if (const CURLcode started = global_init(CURL_GLOBAL_DEFAULT); started != CURLE_OK) {
    return Error{std::string("The HTTP library could not be initialised: ") + f.easy_strerror(started)};
  }
  return &functions;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
  static std::once_flag loaded;
  static std::optional<Result<const CurlLibrary*>> outcome;
  std::call_once(loaded, [] { outcome = load(); });
  return *outcome;
}

}  // namespace varno::shell::http
