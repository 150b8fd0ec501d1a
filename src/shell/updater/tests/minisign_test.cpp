/*
 * Checks signature verification against keys and signatures made by the real minisign program,
 * with no built-in samples. The suite creates two key pairs and one 300000-byte file, which the
 * tests share and only read; each test signs that file with the trusted comment it needs. Altered
 * signatures are built by undoing the outer base64, editing the text inside and encoding it again.
 * The tests cover whole-buffer verification, verification fed in pieces, and the reading of public
 * keys.
 */
#include "shell/updater/minisign.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "common/testing/temp_folder.h"
#include "shell/updater/tests/minisign_tool.h"

namespace varno::shell::updater {
namespace {

using namespace testing;

// EVP_DecodeBlock counts padding as decoded zero bytes, so one byte is dropped for each trailing
// '='. "RWQ=" decodes to 3 bytes and is cut to 2. The text must be valid base64 without line
// breaks, its length a multiple of 4.
std::string decode(const std::string& text) {
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  std::size_t padding = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

// Changes one character of line `line` (0-based) of the .minisig file at `column`, keeping it base64 or text.
std::string altered(const std::string& signature_base64, int line, std::size_t column) {
  std::string file = decode(signature_base64);
  std::size_t start = 0;
  // Each pass steps just beyond the next newline, so `start` ends on the first character of the
  // wanted line.
  for (int i = 0; i < line; ++i) start = file.find('\n', start) + 1;
  char& c = file[start + column];
  // 'A' becomes 'B' and anything else becomes 'A', so the character is sure to change and stays in
  // the base64 alphabet.
  c = c == 'A' ? 'B' : 'A';
  return base64(file);
}

// The pre-hashed signature file with its algorithm bytes turned into the legacy "Ed".
std::string relabelled_legacy(const std::string& signature_base64) {
  std::string file = decode(signature_base64);
  const auto start = file.find('\n') + 1;
  const auto end = file.find('\n', start);
  std::string signature = decode(file.substr(start, end - start));
  // A prehashed signature starts with "ED", so the second byte alone decides the form; the key id
  // and the signature proper stay as they were.
  signature[1] = 'd';
  return base64(file.replace(start, end - start, base64(signature)));
}

// The 64 bytes that a prehashed signature really signs, in place of the file itself.
std::string blake2b_512(const std::string& data) {
  std::string digest(64, '\0');
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &length, EVP_blake2b512(),
             nullptr);
  return digest;
}

// The keys and the file are made once for the suite, since each key pair costs a run of the
// external program. Tests must leave them unchanged.
class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new varno::testing::TempFolder;
    release = new MinisignKey(make_minisign_key(folder->path(), "release"));
    other = new MinisignKey(make_minisign_key(folder->path(), "other"));
    installer = folder->path() / "installer";
    std::string bytes;
    // The multiplier spreads the values so that neighbouring bytes differ: i = 1 gives 7919 >> 3 =
    // 989, stored as its low byte 0xDD. The largest product, about 2.4 billion, still fits 32
    // unsigned bits.
    for (std::uint32_t i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>((i * 7919u) >> 3));
    varno::testing::write_file(installer, bytes);
  }
  static void TearDownTestSuite() {
    delete release;
    delete other;
    delete folder;
  }

  static MinisignPublicKey key() {
    auto read = read_public_key(release->public_base64());
    // Throwing makes the calling test fail with the reader's own message.
    if (!read) throw std::runtime_error(read.error());
    return *read;
  }
  static std::string content() { return read_bytes(installer); }

  static inline varno::testing::TempFolder* folder = nullptr;
  static inline MinisignKey* release = nullptr;
  static inline MinisignKey* other = nullptr;
  static inline std::filesystem::path installer;
};

TEST_F(MinisignTest, AcceptsPrehashedSignaturesThatNameTheVersion) {
  const auto signature = minisign_sign(*release, installer, "timestamp:1767225600\tfile:installer version:0.4.3");
  EXPECT_TRUE(verify_minisign(key(), content(), signature, "0.4.3"));
}

TEST_F(MinisignTest, RefusesEveryAlteration) {
  const auto good = minisign_sign(*release, installer, "timestamp:1767225600 version:0.4.3");
  std::string flipped_file = content();
  flipped_file[flipped_file.size() / 2] ^= 0x01;
  struct Case {
    const char* what;
    std::string data;
    std::string signature;
    std::string version;
  };
  const Case cases[] = {
      {"signed with another key", content(), minisign_sign(*other, installer, "version:0.4.3"), "0.4.3"},
      {"one byte of the file flipped", flipped_file, good, "0.4.3"},
      {"one byte of the signature changed", content(), altered(good, 1, 60), "0.4.3"},
      {"one byte of the global signature changed", content(), altered(good, 3, 30), "0.4.3"},
      {"the trusted comment changed", content(), altered(good, 2, 20), "0.4.3"},
      {"a trusted comment without the version", content(), minisign_sign(*release, installer, "timestamp:1767225600"),
       "0.4.3"},
      {"a trusted comment naming another version", content(), minisign_sign(*release, installer, "version:0.4.4"),
       "0.4.3"},
      {"the version only as part of a token", content(),
       minisign_sign(*release, installer, "version:0.4.30 myversion:0.4.3"), "0.4.3"},
      {"a legacy signature of the very file", content(), minisign_sign(*release, installer, "version:0.4.3", true),
       "0.4.3"},
      {"the release's digest under its signature relabelled legacy", blake2b_512(content()), relabelled_legacy(good),
       "0.4.3"},
      {"not base64", content(), "not base64!", "0.4.3"},
      {"not a signature file", content(), base64("untrusted comment: x\n"), "0.4.3"},
  };
  for (const auto& c : cases) EXPECT_FALSE(verify_minisign(key(), c.data, c.signature, c.version)) << c.what;
}

TEST_F(MinisignTest, AcceptsAnyCommentWhenNoVersionIsRequired) {
  const auto signature = minisign_sign(*release, installer, "timestamp:1767225600");
  EXPECT_TRUE(verify_minisign(key(), content(), signature, std::nullopt));
}

// As a download feeds it: the hash taken piece by piece is the file's, however the pieces fall.
TEST_F(MinisignTest, ChecksAFileAddedPieceByPiece) {
  const auto signature = minisign_sign(*release, installer, "version:0.4.3");
  const std::string file = content();
  // The pieces are views into `file`, which has to outlive them. substr shortens the last one:
  // steps of 65536 give four full pieces and one of 37856 bytes.
  const auto in_pieces = [&](std::size_t size) {
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at < file.size(); at += size) pieces.push_back(std::string_view(file).substr(at, size));
    return pieces;
  };
  auto with_empty = in_pieces(65536);
  with_empty.insert(with_empty.begin() + 1, std::string_view());
  auto without_last = in_pieces(4096);
  without_last.pop_back();
  auto twice = in_pieces(100000);
  // 300000 bytes make exactly three pieces of 100000, so the verifier receives 400000 bytes with
  // the last third repeated.
  twice.push_back(twice.back());
  struct Case {
    const char* what;
    std::vector<std::string_view> pieces;
    bool verifies;
  };
  const Case cases[] = {
      {"one piece", {file}, true},
      {"pieces of one byte", in_pieces(1), true},
      {"pieces of 4 KiB and a short last one", in_pieces(4096), true},
      {"an empty piece among them", with_empty, true},
      {"the last piece missing", without_last, false},
      {"a piece added twice", twice, false},
      {"nothing", {}, false},
  };
  for (const auto& c : cases) {
    // A verifier gathers its hash over the added pieces, so each case needs a fresh one.
    MinisignVerifier verifier(key(), signature, "0.4.3");
    for (const auto piece : c.pieces) verifier.add(piece);
    EXPECT_EQ(static_cast<bool>(verifier.verify()), c.verifies) << c.what;
  }
}

TEST_F(MinisignTest, ReadsOnlyMinisignPublicKeyFiles) {
  const auto key_file = read_bytes(release->public_file);
  // 152 characters are 38 groups of four, which stand for a key file of 112 to 114 bytes.
  EXPECT_EQ(release->public_base64().size(), 152u);
  EXPECT_TRUE(read_public_key(release->public_base64()));
  // The third input is the key line without its comment line. In the last, "RWQ=" decodes to just
  // the two algorithm bytes "Ed", with no key id or key after them.
  for (const std::string& bad : {std::string("not base64"), base64("just one line\n"),
                                 base64(key_file.substr(key_file.find('\n') + 1)),
                                 base64("untrusted comment: x\nRWQ=\n")}) {
    EXPECT_FALSE(read_public_key(bad)) << bad;
  }
}

}  // namespace
}  // namespace varno::shell::updater
