/*
 * Looks up each function of the table in the shared library by its "curl_" name, initialises
 * libcurl, and gives callers a pointer to the filled table or the first failure met.
 */
#include "shell/http/curl_library.h"

#include <string>

#include "shell/shared_library.h"

#ifndef VARNO_CURL_SONAME
#error "VARNO_CURL_SONAME names the libcurl the client was built against"
#endif

namespace varno::shell::http {
namespace {

Result<const CurlLibrary*> load() {
  // Static, as the pointer returned on success is used long after this call.
  static CurlLibrary functions;
  auto library = SharedLibrary::open(VARNO_CURL_SONAME);
  if (!library) return Error{"The HTTP library could not be loaded. " + library.error()};
#define VARNO_CURL_FIND(name)                        \
  if (!library->find("curl_" #name, functions.name)) \
    return Error{std::string(VARNO_CURL_SONAME) + " has no curl_" #name};
  // Stops at the first missing function, before anything is called through the table.
  VARNO_CURL_FUNCTIONS(VARNO_CURL_FIND)
#undef VARNO_CURL_FIND
  if (const CURLcode started = functions.global_init(CURL_GLOBAL_DEFAULT); started != CURLE_OK) {
    return Error{std::string("The HTTP library could not be initialised: ") + functions.easy_strerror(started)};
  }
  return &functions;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
  // Made once, by the first caller, while any other waits.
  static const Result<const CurlLibrary*> outcome = load();
  return outcome;
}

}  // namespace varno::shell::http
