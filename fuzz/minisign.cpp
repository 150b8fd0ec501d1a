// The minisign parsers: a public-key file, a signature file and the signed data, separated by NUL bytes,
// are read and checked without a crash. Each file is given as the updater gets it, in base64.

#include <openssl/evp.h>

#include "fuzz/fuzz_support.h"
#include "shell/updater/minisign.h"

namespace {

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// The text up to the next NUL byte, which is passed over.
std::string_view next_part(std::string_view& rest) {
  const std::size_t end = rest.find('\0');
  const std::string_view part = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = varno::fuzz::as_text(data, size);
  const std::string_view key_file = next_part(rest);
  const std::string_view signature_file = next_part(rest);
  const auto key = varno::shell::updater::read_public_key(base64(key_file));
  if (!key) return 0;
  (void)varno::shell::updater::verify_minisign(*key, rest, base64(signature_file), "0.4.3");
  return 0;
}
