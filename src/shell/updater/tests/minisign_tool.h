#pragma once

// Keys and signatures made by Debian's minisign, for tests that check real files.

#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace varno::shell::updater::testing {

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

inline void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

inline std::string shell_word(const std::filesystem::path& path) {
  // Appended rather than concatenated: g++ 12 at -O3 takes "'" + string for an overlapping copy.
  std::string word = "'";
  word += path.string();
  word += '\'';
  return word;
}

struct MinisignKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  // The base64 text of the whole public-key file, as the program carries its key.
  std::string public_base64() const { return base64(read_bytes(public_file)); }
};

// A new key pair without a password in `folder`.
inline MinisignKey make_minisign_key(const std::filesystem::path& folder, const std::string& name) {
  MinisignKey key{folder / (name + ".pub"), folder / (name + ".key")};
  run("minisign -G -W -p " + shell_word(key.public_file) + " -s " + shell_word(key.secret_file));
  return key;
}

// Signs `file` (prehashed, or the legacy form) and answers the base64 text of the whole .minisig file.
inline std::string minisign_sign(const MinisignKey& key, const std::filesystem::path& file,
                                 const std::string& trusted_comment, bool legacy = false) {
  const std::filesystem::path signature = file.string() + ".minisig";
  std::filesystem::remove(signature);
  run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + shell_word(key.secret_file) + " -m " + shell_word(file) +
      " -x " + shell_word(signature) + " -t '" + trusted_comment + "'");
  return base64(read_bytes(signature));
}

}  // namespace varno::shell::updater::testing
