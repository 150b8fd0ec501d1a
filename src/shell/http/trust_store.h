#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/openssl/openssl_library.h"

namespace varno::shell::http {

// The roots a client trusts, as an OpenSSL store that parses a root only when a chain being verified asks for
// its subject: the compiled-in list holds about 140 roots, and parsing them all costs about 180 M instructions
// and 0.8 MiB that the process would keep, where a connection to the service needs one or two. A root parsed
// once stays in the store. What is trusted is the same as with every root parsed: a certificate of the PEM
// texts given is found under its subject, the name compared as OpenSSL compares names.
class TrustStore {
 public:
  // `compiled` is not copied and must outlive the store (the compiled-in list); `extra` is copied. A block
  // that is not a certificate is skipped. `ssl` is what openssl() loaded.
  TrustStore(const OpenSsl& ssl, std::string_view compiled, std::string_view extra);
  ~TrustStore();
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  // The store, for SSL_CTX_set1_cert_store and X509_STORE_CTX_init; it lives as long as this or the last
  // context holding a reference to it.
  X509_STORE* store() const { return store_; }
  // Makes the store the one a connection's TLS context verifies against.
  void install(SSL_CTX* context) const;

 private:
  struct Root {
    unsigned long subject_hash;  // X509_NAME_hash_ex of its subject
    std::string_view base64;     // its PEM block's body
  };
  static int find_by_subject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* found);
  void index(std::string_view pem);

  const OpenSsl& ssl_;
  std::string extra_;
  std::vector<Root> roots_;  // by subject hash
  X509_STORE* store_ = nullptr;
};

}  // namespace varno::shell::http
