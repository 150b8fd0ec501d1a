#include "shell/http/trust_store.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <utility>

namespace varno::shell::http {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// A PEM block's body as DER; nothing when it is not base64.
std::optional<std::string> decode(const OpenSsl& ssl, std::string_view base64) {
  std::unique_ptr<EVP_ENCODE_CTX, decltype(ssl.EVP_ENCODE_CTX_free)> context(ssl.EVP_ENCODE_CTX_new(),
                                                                             ssl.EVP_ENCODE_CTX_free);
  if (!context) throw std::bad_alloc();
  ssl.EVP_DecodeInit(context.get());
  std::string der(base64.size(), '\0');  // three bytes out for every four in, at most
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  int length = 0;
  int last = 0;
  if (ssl.EVP_DecodeUpdate(context.get(), out, &length, reinterpret_cast<const unsigned char*>(base64.data()),
                           static_cast<int>(base64.size())) < 0 ||
      ssl.EVP_DecodeFinal(context.get(), out + length, &last) != 1) {
    return std::nullopt;
  }
  der.resize(static_cast<std::size_t>(length + last));
  return der;
}

// One DER element at the start of `der`: its tag, its header's length and its whole length; nothing when it
// runs past the end.
struct Element {
  unsigned char tag;
  std::size_t header;
  std::size_t whole;
};

std::optional<Element> element(std::span<const unsigned char> der) {
  if (der.size() < 2) return std::nullopt;
  std::size_t length = der[1];
  std::size_t header = 2;
  if (length & 0x80) {
    const std::size_t bytes = length & 0x7f;
    if (bytes == 0 || bytes > 4 || der.size() < header + bytes) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < bytes; ++i) length = length << 8 | der[header + i];
    header += bytes;
  }
  if (length > der.size() - header) return std::nullopt;
  return Element{der[0], header, header + length};
}

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kVersion = 0xa0;  // [0], explicit

// The subject name's DER of a certificate's DER, read without decoding the rest: the certificate's
// to-be-signed part holds the version (when not 1), serial number, signature algorithm, issuer and validity
// before the subject.
std::optional<std::span<const unsigned char>> subject_of(std::span<const unsigned char> der) {
  const auto certificate = element(der);
  if (!certificate || certificate->tag != kSequence) return std::nullopt;
  const auto signed_part = der.subspan(certificate->header, certificate->whole - certificate->header);
  const auto to_be_signed = element(signed_part);
  if (!to_be_signed || to_be_signed->tag != kSequence) return std::nullopt;
  auto fields = signed_part.subspan(to_be_signed->header, to_be_signed->whole - to_be_signed->header);
  auto field = element(fields);
  if (field && field->tag == kVersion) {
    fields = fields.subspan(field->whole);
    field = element(fields);
  }
  for (int before_subject = 0; before_subject < 4; ++before_subject) {
    if (!field) return std::nullopt;
    fields = fields.subspan(field->whole);
    field = element(fields);
  }
  if (!field || field->tag != kSequence) return std::nullopt;
  return fields.first(field->whole);
}

// The method of the stores' lookups, made once for the process and never freed.
X509_LOOKUP_METHOD* lookup_method(const OpenSsl& ssl, X509_LOOKUP_get_by_subject_fn find) {
  static X509_LOOKUP_METHOD* method = nullptr;
  static std::once_flag made;
  std::call_once(made, [&ssl, find] {
    method = ssl.X509_LOOKUP_meth_new("varno roots by subject");
    if (method && !ssl.X509_LOOKUP_meth_set_get_by_subject(method, find)) {
      ssl.X509_LOOKUP_meth_free(method);
      method = nullptr;
    }
  });
  if (!method) throw std::bad_alloc();
  return method;
}

}  // namespace

TrustStore::TrustStore(const OpenSsl& ssl, std::string_view compiled, std::string_view extra)
    : ssl_(ssl), extra_(extra) {
  index(compiled);
  index(extra_);
  std::sort(roots_.begin(), roots_.end(), [](const Root& a, const Root& b) { return a.subject_hash < b.subject_hash; });
  store_ = ssl_.X509_STORE_new();
  if (!store_) throw std::bad_alloc();
  X509_LOOKUP* lookup = ssl_.X509_STORE_add_lookup(store_, lookup_method(ssl_, &TrustStore::find_by_subject));
  if (!lookup || !ssl_.X509_LOOKUP_set_method_data(lookup, this)) {
    ssl_.X509_STORE_free(store_);
    throw std::bad_alloc();
  }
}

TrustStore::~TrustStore() { ssl_.X509_STORE_free(store_); }

void TrustStore::install(SSL_CTX* context) const { ssl_.SSL_CTX_set1_cert_store(context, store_); }

void TrustStore::index(std::string_view pem) {
  for (std::size_t at = pem.find(kBegin); at != std::string_view::npos; at = pem.find(kBegin, at)) {
    const std::size_t body = at + kBegin.size();
    const std::size_t end = pem.find(kEnd, body);
    if (end == std::string_view::npos) return;
    at = end + kEnd.size();
    const std::string_view base64 = pem.substr(body, end - body);
    const auto der = decode(ssl_, base64);
    if (!der) continue;
    const auto subject = subject_of({reinterpret_cast<const unsigned char*>(der->data()), der->size()});
    if (!subject) continue;
    const unsigned char* read = subject->data();
    std::unique_ptr<X509_NAME, decltype(ssl_.X509_NAME_free)> name(
        ssl_.d2i_X509_NAME(nullptr, &read, static_cast<long>(subject->size())), ssl_.X509_NAME_free);
    if (!name) continue;
    int hashed = 0;
    const unsigned long hash = ssl_.X509_NAME_hash_ex(name.get(), nullptr, nullptr, &hashed);
    if (hashed) roots_.push_back({hash, base64});
  }
}

// A lookup method's answer for `name`: the roots of that subject go into the store, and `found` names the
// first, with no reference of its own (the caller takes one).
int TrustStore::find_by_subject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* found) {
  if (type != X509_LU_X509) return 0;
  // The lookup method is made from the same OpenSSL as every store.
  const OpenSsl& ssl = **openssl();
  const auto* self = static_cast<const TrustStore*>(ssl.X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = ssl.X509_LOOKUP_get_store(lookup);
  int hashed = 0;
  const unsigned long hash = ssl.X509_NAME_hash_ex(name, nullptr, nullptr, &hashed);
  if (!self || !store || !hashed) return 0;
  const auto [first, last] =
      std::equal_range(self->roots_.begin(), self->roots_.end(), Root{hash, {}},
                       [](const Root& a, const Root& b) { return a.subject_hash < b.subject_hash; });
  bool added = false;
  for (auto root = first; root != last; ++root) {
    const auto der = decode(ssl, root->base64);
    if (!der) continue;
    const auto* read = reinterpret_cast<const unsigned char*>(der->data());
    std::unique_ptr<X509, decltype(ssl.X509_free)> certificate(
        ssl.d2i_X509(nullptr, &read, static_cast<long>(der->size())), ssl.X509_free);
    // Another name of the same hash is not this one.
    if (!certificate || ssl.X509_NAME_cmp(ssl.X509_get_subject_name(certificate.get()), name) != 0) continue;
    added = ssl.X509_STORE_add_cert(store, certificate.get()) == 1 || added;
  }
  if (!added || !ssl.X509_STORE_lock(store)) return 0;
  X509_OBJECT* kept = ssl.X509_OBJECT_retrieve_by_subject(ssl.X509_STORE_get0_objects(store), X509_LU_X509, name);
  X509* root = kept ? ssl.X509_OBJECT_get0_X509(kept) : nullptr;
  ssl.X509_STORE_unlock(store);
  if (!root || !ssl.X509_OBJECT_set1_X509(found, root)) return 0;
  // The store holds the root for as long as it lives; the reference set1 took is the caller's to take.
  ssl.X509_free(root);
  return 1;
}

}  // namespace varno::shell::http
