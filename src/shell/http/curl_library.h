#pragma once

#include <curl/curl.h>

#include "shell/result.h"

namespace varno::shell::http {

// libcurl, loaded when the HTTP client first needs it and not with the program: Debian's libcurl brings a
// dozen libraries of its own (GnuTLS, LDAP, SSH, RTMP, SASL...), whose loading and relocation would otherwise
// come before the first window. The functions the client calls, by the names libcurl gives them.
struct CurlLibrary {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_pause) easy_pause;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_strerror) multi_strerror;
};

// Loads and initialises libcurl the first time it is called, from whichever thread; every call returns that
// first outcome. The library stays loaded for the life of the process.
Result<const CurlLibrary*> curl_library();

}  // namespace varno::shell::http
