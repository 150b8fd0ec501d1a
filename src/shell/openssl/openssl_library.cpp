/*
 * Opens the two OpenSSL libraries at run time and fills one table of function pointers from the
 * header's lists. The first library or function not found ends the loading with an error, and that
 * outcome is kept like a success, so later calls don't try again.
 */
#include "shell/openssl/openssl_library.h"

#include <string>

#include "shell/shared_library.h"

#if !defined(VARNO_LIBCRYPTO_SONAME) || !defined(VARNO_LIBSSL_SONAME)
#error "VARNO_LIBCRYPTO_SONAME and VARNO_LIBSSL_SONAME name the OpenSSL the program was built against"
#endif

namespace varno::shell {
namespace {

Result<const OpenSsl*> load() {
  // Static because callers are given its address.
  static OpenSsl functions;
  auto crypto = SharedLibrary::open(VARNO_LIBCRYPTO_SONAME);
  if (!crypto) return Error{crypto.error()};
  auto ssl = SharedLibrary::open(VARNO_LIBSSL_SONAME);
  if (!ssl) return Error{ssl.error()};
// Returns from load() itself on a failure; the one name serves as symbol, table field and error
// text.
#define VARNO_OPENSSL_FIND(library, name) \
  if (!library->find(#name, functions.name)) return Error{library->soname() + " has no " #name};
#define VARNO_LIBCRYPTO_FIND(name) VARNO_OPENSSL_FIND(crypto, name)
#define VARNO_LIBSSL_FIND(name) VARNO_OPENSSL_FIND(ssl, name)
  VARNO_LIBCRYPTO_FUNCTIONS(VARNO_LIBCRYPTO_FIND)
  VARNO_LIBSSL_FUNCTIONS(VARNO_LIBSSL_FIND)
#undef VARNO_LIBSSL_FIND
#undef VARNO_LIBCRYPTO_FIND
#undef VARNO_OPENSSL_FIND
  return &functions;
}

}  // namespace

Result<const OpenSsl*> openssl() {
  // Made once, by the first caller, while any other waits.
  static const Result<const OpenSsl*> outcome = load();
  return outcome;
}

}  // namespace varno::shell
