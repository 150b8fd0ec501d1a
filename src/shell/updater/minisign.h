#pragma once

// Minisign signatures, checked with Ed25519: only the pre-hashed "ED" form, which signs the BLAKE2b-512 hash
// of the file (as `minisign -V -H` accepts); a global signature covers the signature and the trusted
// comment. OpenSSL stays in the source file.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace varno::shell::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The key from the base64 text of a whole two-line public-key file (as minisign -G writes it).
Result<MinisignPublicKey> read_public_key(std::string_view file_base64);

// Checks a file against `signature_file_base64`, the base64 text of a whole .minisig file, while the file
// arrives: each piece is hashed as it comes, so the file need never be held whole. With a `signed_version`,
// the trusted comment must also carry the token "version:<signed_version>".
class MinisignVerifier {
 public:
  MinisignVerifier(const MinisignPublicKey& key, std::string signature_file_base64,
                   std::optional<std::string> signed_version);
  ~MinisignVerifier();

  // The file's next piece.
  void add(std::string_view piece);
  // Once the last piece has been added. Failures describe what did not hold, for logs and tests.
  Result<void> verify();

 private:
  struct Hash;
  MinisignPublicKey key_;
  std::string signature_file_base64_;
  std::optional<std::string> signed_version_;
  std::unique_ptr<Hash> hash_;
};

// The same for a file held whole in `data`.
Result<void> verify_minisign(const MinisignPublicKey& key, std::string_view data,
                             std::string_view signature_file_base64,
                             std::optional<std::string_view> signed_version);

}  // namespace varno::shell::updater
