#pragma once

#include <curl/curl.h>

#include "shell/result.h"

namespace varno::shell::http {

// The functions of libcurl the client calls: each field is named as the function without "curl_" (libcurl's
// header makes some of the full names macros). libcurl is loaded when the client first needs it and not with
// the program: Debian's libcurl brings a dozen libraries of its own (GnuTLS, LDAP, SSH, RTMP, SASL...), whose
// loading and relocation would otherwise come before the first window.
#define VARNO_CURL_FUNCTIONS(F) \
  F(global_init)                \
  F(easy_init)                  \
  F(easy_setopt)                \
  F(easy_getinfo)               \
  F(easy_pause)                 \
  F(easy_cleanup)               \
  F(easy_strerror)              \
  F(slist_append)               \
  F(slist_free_all)             \
  F(multi_init)                 \
  F(multi_add_handle)           \
  F(multi_remove_handle)        \
  F(multi_perform)              \
  F(multi_poll)                 \
  F(multi_wakeup)               \
  F(multi_info_read)            \
  F(multi_cleanup)              \
  F(multi_strerror)

struct CurlLibrary {
#define VARNO_CURL_FIELD(name) decltype(&::curl_##name) name = nullptr;
  VARNO_CURL_FUNCTIONS(VARNO_CURL_FIELD)
#undef VARNO_CURL_FIELD
};

// Loads and initialises libcurl the first time it is called, from whichever thread; every call returns that
// first outcome.
Result<const CurlLibrary*> curl_library();

}  // namespace varno::shell::http
