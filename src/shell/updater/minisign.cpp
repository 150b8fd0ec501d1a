/*
 * Checks a minisign signature over a file that arrives in pieces. `add` feeds each piece to a
 * running BLAKE2b-512 hash, and `verify` closes the hash and passes the digest to
 * `verify_signature`, which unpacks the signature file and makes two Ed25519 checks: one over the
 * digest, one over the signature together with the trusted comment. Pieces must be added in file
 * order, and `verify` called once after the last. The constructor and `add` return no error; a
 * library or hash that failed shows up as the failure of `verify`.
 */
#include "shell/updater/minisign.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/openssl/openssl_library.h"

namespace varno::shell::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// OpenSSL, which only an update check loads; why not, if it cannot be.
Result<const OpenSsl*> signature_library() {
  auto loaded = openssl();
  if (!loaded) return Error{"The signature library could not be loaded. " + loaded.error()};
  return loaded;
}

// Strict base64: the standard alphabet, padded to a multiple of four, '=' only at the end.
std::optional<std::string> decode_base64(const OpenSsl& ssl, std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // Checked before decoding because EVP_DecodeBlock itself tolerates white space around the text.
  // A '=' anywhere but in the last two places also stops here.
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    const char c = text[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return std::nullopt;
  }
  std::string out(text.size() / 4 * 3, '\0');
  const int written =
      ssl.EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (written < 0) return std::nullopt;
  // EVP_DecodeBlock counts each '=' as a zero byte, so those are cut off: 100 characters ending in
  // one '=' give 75 bytes, of which 74 are kept.
  out.resize(static_cast<std::size_t>(written) - padding);
  return out;
}

// The lines of a small text file; a last line feed ends the last line, carriage returns before it are dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b", with
  // no empty third line, so callers can compare the count exactly; a blank line in between does
  // count.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

using MdContext = std::unique_ptr<EVP_MD_CTX, decltype(OpenSsl::EVP_MD_CTX_free)>;

// `signature` must point to 64 bytes. Ed25519 takes its message in one call and does its own
// hashing, hence the null digest type and no update step. EVP_DigestVerify can return 0 or a
// negative number on failure, so only 1 counts as verified.
bool ed25519_verifies(const OpenSsl& ssl, const MinisignPublicKey& key, const unsigned char* signature,
                      const unsigned char* message, std::size_t length) {
  std::unique_ptr<EVP_PKEY, decltype(ssl.EVP_PKEY_free)> pkey(
      ssl.EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()), ssl.EVP_PKEY_free);
  MdContext ctx(ssl.EVP_MD_CTX_new(), ssl.EVP_MD_CTX_free);
  if (!pkey || !ctx) return false;
  if (ssl.EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return ssl.EVP_DigestVerify(ctx.get(), signature, 64, message, length) == 1;
}

// Whether the trusted comment has the whitespace-separated token "version:<version>".
bool names_version(std::string_view comment, std::string_view version) {
  // Whole tokens are compared, so "version:0.4.30" does not satisfy a wanted 0.4.3.
  const std::string wanted = "version:" + std::string(version);
  std::size_t at = 0;
  while (at < comment.size()) {
    const auto start = comment.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    // For the last token find_first_of gives npos, which `min` turns into the end of the comment.
    const auto end = std::min(comment.find_first_of(" \t", start), comment.size());
    if (comment.substr(start, end - start) == wanted) return true;
    at = end;
  }
  return false;
}

}  // namespace

// Base64 is undone twice: first around the whole file, then on its second line, which holds the
// key.
Result<MinisignPublicKey> read_public_key(std::string_view file_base64) {
  const auto ssl = signature_library();
  if (!ssl) return Error{ssl.error()};
  const auto file = decode_base64(**ssl, file_base64);
  if (!file) return Error{"The public key is not base64"};
  const auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return Error{"The public key is not a minisign key file"};
  const auto raw = decode_base64(**ssl, lines[1]);
  // 42 bytes: the two letters "Ed", 8 of key id and 32 of key, which the copies below take from
  // offsets 2 and 10.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed")
    return Error{"The public key is not an Ed25519 minisign key"};
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

namespace {

using Digest = std::array<unsigned char, 64>;

// The checks of a signature file against the BLAKE2b-512 `digest` of the signed file (none when it could not
// be computed).
Result<void> verify_signature(const MinisignPublicKey& key, const std::optional<Digest>& digest,
                              std::string_view signature_file_base64, std::optional<std::string_view> signed_version) {
  const auto loaded = signature_library();
  if (!loaded) return Error{loaded.error()};
  const OpenSsl& ssl = **loaded;
  const auto file = decode_base64(ssl, signature_file_base64);
  if (!file) return Error{"The signature is not base64"};
  const auto lines = lines_of(*file);
  // Four lines in order: untrusted comment, signature, trusted comment, global signature. The
  // first is checked for its prefix but covered by neither signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return Error{"The signature is not a minisign signature file"};
  }
  const auto signature = decode_base64(ssl, lines[1]);
  const auto global = decode_base64(ssl, lines[3]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature. The fixed offsets
  // below rely on these exact sizes.
  if (!signature || signature->size() != 74 || !global || global->size() != 64) {
    return Error{"The signature's lines have the wrong size"};
  }
  // Only the pre-hashed form: the global signature does not cover these two bytes, so with the legacy "Ed"
  // accepted, any signed release's 64-byte digest would pass as a signed file of its own.
  if (std::string_view(*signature).substr(0, 2) != "ED") return Error{"The signature is not pre-hashed"};
  // Gives a mismatched key its own message; the proof is the Ed25519 check that follows.
  if (std::memcmp(signature->data() + 2, key.key_id.data(), 8) != 0)
    return Error{"The signature was made with another key"};

  const auto* sig = reinterpret_cast<const unsigned char*>(signature->data() + 10);
  if (!digest || !ed25519_verifies(ssl, key, sig, digest->data(), digest->size())) {
    return Error{"The signature does not match the file"};
  }

  const std::string_view comment = lines[2].substr(kTrusted.size());
  // The signed message is the 64 raw signature bytes followed directly by the comment, without its
  // "trusted comment: " prefix or line ending; one byte more or less and it does not verify.
  std::string covered(signature->data() + 10, 64);
  covered.append(comment);
  if (!ed25519_verifies(ssl, key, reinterpret_cast<const unsigned char*>(global->data()),
                        reinterpret_cast<const unsigned char*>(covered.data()), covered.size())) {
    return Error{"The trusted comment's signature does not verify"};
  }
  // Comes after the global signature has verified, so the version is read from a comment the key
  // has signed.
  if (signed_version && !names_version(comment, *signed_version)) {
    return Error{"The signature does not name the version " + std::string(*signed_version)};
  }
  return {};
}

}  // namespace

struct MinisignVerifier::Hash {
  // Members are initialised in the order they are declared, and `usable` reads `context`, so it
  // must stay last. Without a library the context is null, its null deleter is never called, and
  // `usable` is false before `ssl` would be used.
  explicit Hash(const OpenSsl* ssl)
      : ssl(ssl),
        context(ssl ? ssl->EVP_MD_CTX_new() : nullptr, ssl ? ssl->EVP_MD_CTX_free : nullptr),
        usable(context && ssl->EVP_DigestInit_ex(context.get(), ssl->EVP_blake2b512(), nullptr) == 1) {}

  const OpenSsl* ssl;  // none when it could not be loaded: the check then fails as verify_signature says
  MdContext context;
  // Cleared by the first failure of the hash, which then fails the check.
  bool usable;
};

MinisignVerifier::MinisignVerifier(const MinisignPublicKey& key, std::string signature_file_base64,
                                   std::optional<std::string> signed_version)
    : key_(key),
      signature_file_base64_(std::move(signature_file_base64)),
      signed_version_(std::move(signed_version)),
      hash_(std::make_unique<Hash>([] {
        const auto ssl = signature_library();
        return ssl ? *ssl : nullptr;
      }())) {}

// Defined here, where `Hash` is complete, as the unique_ptr in the header needs to delete it.
MinisignVerifier::~MinisignVerifier() = default;

// Once the hash has failed or `verify` has run, further pieces are dropped silently.
void MinisignVerifier::add(std::string_view piece) {
  if (hash_->usable)
    hash_->usable = hash_->ssl->EVP_DigestUpdate(hash_->context.get(), piece.data(), piece.size()) == 1;
}

// A second call finds `usable` false, passes no digest and so fails. The same short circuit keeps
// `ssl` from being used when it is null.
Result<void> MinisignVerifier::verify() {
  Digest digest{};
  unsigned int length = 0;
  // A finished hash takes no more pieces.
  const bool hashed = std::exchange(hash_->usable, false) &&
                      hash_->ssl->EVP_DigestFinal_ex(hash_->context.get(), digest.data(), &length) == 1 &&
                      length == digest.size();
  return verify_signature(key_, hashed ? std::optional(digest) : std::nullopt, signature_file_base64_, signed_version_);
}

// Adds the data as a single piece, so both ways of checking share the same steps and errors.
Result<void> verify_minisign(const MinisignPublicKey& key, std::string_view data,
                             std::string_view signature_file_base64, std::optional<std::string_view> signed_version) {
  MinisignVerifier verifier(key, std::string(signature_file_base64),
                            signed_version ? std::optional<std::string>(*signed_version) : std::nullopt);
  verifier.add(data);
  return verifier.verify();
}

}  // namespace varno::shell::updater
