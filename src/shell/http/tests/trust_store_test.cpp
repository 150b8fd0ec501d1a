/*
 * Verifies real certificates against a TrustStore built from PEM texts, and counts the objects in
 * its store to see which roots have been parsed. One test puts the wanted root in different places
 * of the two texts, the other follows the count from construction through two verifications.
 * Verifying changes the store, so a count holds only for the point where it is taken.
 */
#include "shell/http/trust_store.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "shell/http/trust_anchors.h"

namespace varno::shell::http {
namespace {

// The build's test authorities and their server certificates (tests/tls/make-test-authority).
std::string tls_file(const std::string& name) {
  std::ifstream file(std::string(VARNO_TEST_TLS_DIR) + "/" + name);
  // At most 64 KiB is read; a longer file would be cut off without an error here.
  std::string text(64 * 1024, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  // A file that cannot be opened leaves the text empty, so it shows up here under its name instead
  // of as a puzzling verification result later.
  EXPECT_NE(text.find("-----BEGIN CERTIFICATE-----"), std::string::npos) << name;
  return text;
}

std::string compiled_in() {
  const auto roots = context::trust_anchors();
  return std::string(reinterpret_cast<const char*>(roots.data()), roots.size());
}

// X509_V_OK, or why the certificate of `pem` is not trusted by `roots`.
int verify(const TrustStore& roots, const std::string& pem) {
  // The BIO reads `pem` in place; the parsed certificate keeps nothing of it, so it can be freed
  // right after.
  BIO* source = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  std::unique_ptr<X509, decltype(&X509_free)> leaf(PEM_read_bio_X509(source, nullptr, nullptr, nullptr), X509_free);
  BIO_free(source);
  EXPECT_TRUE(leaf);
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(), X509_STORE_CTX_free);
  // No intermediates are passed, so the issuer of `leaf` has to come from the store itself, which
  // is what sends the verification into the lookup by subject.
  EXPECT_EQ(X509_STORE_CTX_init(context.get(), roots.store(), leaf.get(), nullptr), 1);
  X509_verify_cert(context.get());
  return X509_STORE_CTX_get_error(context.get());
}

const OpenSsl& loaded_openssl() {
  auto loaded = openssl();
  // A reference has to be returned, so a failed load cannot be a mere expectation; the exception
  // ends the test with the loader's message.
  if (!loaded) throw std::runtime_error(loaded.error());
  return **loaded;
}

// The store starts empty and the lookup puts in each root it parses, so the object count is the
// number of roots parsed so far.
int roots_parsed(const TrustStore& roots) { return sk_X509_OBJECT_num(X509_STORE_get0_objects(roots.store())); }

TEST(TrustStore, FindsTheRootOfAChainWhereverItIsListedAndTrustsNoOther) {
  const std::string authority = tls_file("ca.pem");
  const std::string stranger = tls_file("stranger-ca.pem");
  const std::string broken =
      "-----BEGIN CERTIFICATE-----\nnot base64 at "
      "all\n-----END CERTIFICATE-----\n";
  const std::string many = compiled_in();
  struct Case {
    const char* what;
    std::string compiled;
    std::string extra;
    int server;    // tls_file("server.pem"), which the authority signed
    int stranger;  // tls_file("stranger-server.pem"), which the stranger signed
  };
  // "nowhere" lists only the stranger's root: server.pem finds no issuer while stranger-server.pem
  // passes, the reverse of "among many". The broken block stands before the authority in one text
  // and alone in the other, so skipping it must not end the scan.
  const Case cases[] = {
      {"in the fixed list", stranger + authority, "", X509_V_OK, X509_V_OK},
      {"among many", many + authority + many, "", X509_V_OK, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"in the extra roots", many, authority, X509_V_OK, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"after a block that is no certificate", broken + authority, broken, X509_V_OK,
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"nowhere", stranger, "", X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, X509_V_OK},
      {"no roots", "", "", X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
  };
  const std::string server = tls_file("server.pem");
  const std::string stranger_server = tls_file("stranger-server.pem");
  for (const Case& c : cases) {
    // The store keeps a view of `c.compiled`, which is sound because `cases` outlives it.
    TrustStore roots(loaded_openssl(), c.compiled, c.extra);
    // Twice: the second finds the root the first parsed.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(verify(roots, server), c.server) << c.what << ", round " << round;
      EXPECT_EQ(verify(roots, stranger_server), c.stranger) << c.what << ", round " << round;
    }
  }
}

TEST(TrustStore, ParsesOnlyTheRootsAChainAsksFor) {
  // Needs a name of its own, since the store only views this text; the extra roots below may be a
  // temporary because they are copied.
  const std::string listed = compiled_in() + tls_file("stranger-ca.pem");
  TrustStore roots(loaded_openssl(), listed, tls_file("ca.pem"));
  EXPECT_EQ(roots_parsed(roots), 0);
  ASSERT_EQ(verify(roots, tls_file("server.pem")), X509_V_OK);
  // Only the issuer of server.pem was parsed; the stranger's root and the compiled-in ones are
  // still just index entries.
  EXPECT_EQ(roots_parsed(roots), 1);
  ASSERT_EQ(verify(roots, tls_file("server.pem")), X509_V_OK);
  EXPECT_EQ(roots_parsed(roots), 1);
}

}  // namespace
}  // namespace varno::shell::http
