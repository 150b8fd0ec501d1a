#pragma once

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "shell/result.h"

namespace varno::shell {

// The functions of OpenSSL the program calls, named as OpenSSL names them: libcrypto's for the HTTP client's
// roots and the updater's signatures, and libssl's one for the client's connections. Both libraries are
// loaded when first needed and not with the program, whose first window would otherwise wait for the
// loader's relocation of them; the HTTP client and the updater only run once that window has been drawn.
#define VARNO_LIBCRYPTO_FUNCTIONS(F)     \
  F(EVP_ENCODE_CTX_new)                  \
  F(EVP_ENCODE_CTX_free)                 \
  F(EVP_DecodeInit)                      \
  F(EVP_DecodeUpdate)                    \
  F(EVP_DecodeFinal)                     \
  F(EVP_DecodeBlock)                     \
  F(d2i_X509)                            \
  F(X509_free)                           \
  F(X509_get_subject_name)               \
  F(d2i_X509_NAME)                       \
  F(X509_NAME_free)                      \
  F(X509_NAME_hash_ex)                   \
  F(X509_NAME_cmp)                       \
  F(X509_STORE_new)                      \
  F(X509_STORE_free)                     \
  F(X509_STORE_add_cert)                 \
  F(X509_STORE_add_lookup)               \
  F(X509_STORE_lock)                     \
  F(X509_STORE_unlock)                   \
  F(X509_STORE_get0_objects)             \
  F(X509_LOOKUP_meth_new)                \
  F(X509_LOOKUP_meth_free)               \
  F(X509_LOOKUP_meth_set_get_by_subject) \
  F(X509_LOOKUP_set_method_data)         \
  F(X509_LOOKUP_get_method_data)         \
  F(X509_LOOKUP_get_store)               \
  F(X509_OBJECT_retrieve_by_subject)     \
  F(X509_OBJECT_get0_X509)               \
  F(X509_OBJECT_set1_X509)               \
  F(EVP_PKEY_new_raw_public_key)         \
  F(EVP_PKEY_free)                       \
  F(EVP_MD_CTX_new)                      \
  F(EVP_MD_CTX_free)                     \
  F(EVP_DigestVerifyInit)                \
  F(EVP_DigestVerify)                    \
  F(EVP_DigestInit_ex)                   \
  F(EVP_DigestUpdate)                    \
  F(EVP_DigestFinal_ex)                  \
  F(EVP_blake2b512)
#define VARNO_LIBSSL_FUNCTIONS(F) F(SSL_CTX_set1_cert_store)

struct OpenSsl {
#define VARNO_OPENSSL_FIELD(name) decltype(&::name) name = nullptr;
  VARNO_LIBCRYPTO_FUNCTIONS(VARNO_OPENSSL_FIELD)
  VARNO_LIBSSL_FUNCTIONS(VARNO_OPENSSL_FIELD)
#undef VARNO_OPENSSL_FIELD
};

// Loads libcrypto and libssl the first time it is called, from whichever thread; every call returns that first
// outcome.
Result<const OpenSsl*> openssl();

}  // namespace varno::shell
