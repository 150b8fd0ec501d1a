// Build-time packer of the embedded assets.
//
//   varno-asset-packer pages FOLDER OUTPUT.cpp FUNCTION
//     Every regular file directly in FOLDER becomes one Brotli stream keyed "/" + its name; the scripts
//     (".js") get content-security hash sources and every page (".html") an (empty) list of its own.
//     OUTPUT.cpp defines `varno::context::PageAssets FUNCTION()` returning the static tables.
//
//   varno-asset-packer bytes OUTPUT.cpp HEADER FUNCTION=FILE...
//     Each FILE becomes a static byte array; OUTPUT.cpp includes HEADER and defines
//     `std::span<const std::uint8_t> varno::context::FUNCTION()` for each.
//
// Table order of the pages: the names of kFixedOrder in that order, then every other name sorted
// byte-wise. Hash order: the setup script "/onboarding.js" first, then the other scripts sorted by key.

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr int kQuality = 11;
constexpr int kWindowBits = 22;
constexpr std::array<std::string_view, 7> kFixedOrder = {
    "settings.css", "onboarding.css", "settings.js", "settings.html", "index.html", "varno-logo.png", "onboarding.js"};
constexpr std::string_view kSetupScriptKey = "/onboarding.js";

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read " + path.string());
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Failure("cannot read " + path.string());
  return data;
}

// Written beside the target and moved over it, so an interrupted run leaves no half-written source.
void write_file(const fs::path& path, const std::string& text) {
  fs::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw Failure("cannot write " + temporary.string());
  }
  fs::rename(temporary, path);
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Least significant bit first, as Brotli packs its header fields.
class BitWriter {
 public:
  void put(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
      if (used_ == 0) out_.push_back(0);
      out_.back() |= static_cast<std::uint8_t>(((value >> i) & 1u) << used_);
      used_ = (used_ + 1) % 8;
    }
  }
  void pad_to_byte() { used_ = 0; }  // padding bits stay zero
  void append(const std::uint8_t* data, std::size_t size) {
    pad_to_byte();
    out_.insert(out_.end(), data, data + size);
  }
  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
  int used_ = 0;
};

// A stream of uncompressed meta-blocks (at most 2^24 bytes each) closed by an empty last meta-block:
// 4 header bytes per block plus one closing byte for anything between 64 KiB and 16 MiB.
Bytes stored_brotli_stream(const Bytes& raw) {
  constexpr std::size_t kMaxBlock = std::size_t{1} << 24;
  BitWriter bits;
  bits.put(1, 1);                    // WBITS is not 16 ...
  bits.put(kWindowBits - 17, 3);     // ... but 17 + n
  for (std::size_t offset = 0; offset < raw.size(); offset += kMaxBlock) {
    const std::size_t length = std::min(kMaxBlock, raw.size() - offset);
    const std::uint32_t value = static_cast<std::uint32_t>(length - 1);
    const int nibbles = value < (1u << 16) ? 4 : value < (1u << 20) ? 5 : 6;
    bits.put(0, 1);                  // ISLAST
    bits.put(static_cast<std::uint32_t>(nibbles - 4), 2);  // MNIBBLES
    bits.put(value, nibbles * 4);    // MLEN - 1
    bits.put(1, 1);                  // ISUNCOMPRESSED
    bits.append(raw.data() + offset, length);
  }
  bits.put(1, 1);                    // ISLAST
  bits.put(1, 1);                    // ISLASTEMPTY
  return bits.take();
}

Bytes brotli_stream(const Bytes& raw) {
  Bytes compressed(BrotliEncoderMaxCompressedSize(raw.size()));
  std::size_t size = compressed.size();
  if (compressed.empty() || !BrotliEncoderCompress(kQuality, kWindowBits, BROTLI_MODE_GENERIC, raw.size(), raw.data(),
                                                   &size, compressed.data())) {
    throw Failure("Brotli compression failed");
  }
  if (size >= raw.size()) return stored_brotli_stream(raw);
  compressed.resize(size);
  return compressed;
}

std::string without_carriage_return_line_feeds(const Bytes& data) {
  std::string text;
  text.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') continue;
    text.push_back(static_cast<char>(data[i]));
  }
  return text;
}

// "'sha256-" + Base64 of the SHA-256 digest + "'", over the text with CR LF folded to LF.
std::string script_hash_source(const Bytes& script) {
  const std::string text = without_carriage_return_line_feeds(script);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  if (!EVP_Digest(text.data(), text.size(), digest.data(), &digest_size, EVP_sha256(), nullptr)) {
    throw Failure("SHA-256 failed");
  }
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> base64{};
  const int length = EVP_EncodeBlock(base64.data(), digest.data(), static_cast<int>(digest_size));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64.data()), static_cast<std::size_t>(length)) + "'";
}

// Printable characters as they are, everything else as three-digit octal escapes (which never
// swallow a following digit); long literals are split into pieces the compiler concatenates.
std::string cpp_string_literal(const std::uint8_t* data, std::size_t size) {
  std::string out = "\"";
  std::size_t line = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t c = data[i];
    if (c == '"' || c == '\\' || c == '?') {
      out += '\\';
      out += static_cast<char>(c);
      line += 2;
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
      line += 1;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
      line += 4;
    }
    if (line >= 120 && i + 1 < size) {
      out += "\"\n    \"";
      line = 0;
    }
  }
  return out + "\"";
}

std::string cpp_text_literal(std::string_view text) {
  return cpp_string_literal(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// `constexpr unsigned char NAME[N + 1] = "...";` — one more element for the literal's closing NUL,
// which the spans that refer to the array leave out.
std::string byte_array(const std::string& name, const Bytes& data) {
  std::ostringstream out;
  out << "constexpr unsigned char " << name << "[" << data.size() + 1 << "] =\n    "
      << cpp_string_literal(data.data(), data.size()) << ";\n";
  return out.str();
}

struct PageFile {
  std::string name;
  Bytes raw;
};

std::size_t table_rank(const std::string& name) {
  auto it = std::find(kFixedOrder.begin(), kFixedOrder.end(), name);
  return static_cast<std::size_t>(it - kFixedOrder.begin());
}

std::vector<PageFile> read_folder(const fs::path& folder) {
  std::vector<PageFile> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    files.push_back({entry.path().filename().string(), read_file(entry.path())});
  }
  std::sort(files.begin(), files.end(), [](const PageFile& a, const PageFile& b) {
    const std::size_t ra = table_rank(a.name), rb = table_rank(b.name);
    return ra != rb ? ra < rb : a.name < b.name;
  });
  return files;
}

std::string generated_header(std::string_view source) {
  return "// Generated by varno-asset-packer from " + std::string(source) + ". Do not edit.\n";
}

std::string pages_source(const fs::path& folder, const std::string& function) {
  const std::vector<PageFile> files = read_folder(folder);

  std::ostringstream out;
  out << generated_header(folder.filename().string()) << "\n#include \"context/assets.h\"\n\n"
      << "namespace varno::context {\nnamespace {\n\n";

  struct Hash {
    std::string key;
    std::string source;
  };
  std::vector<Hash> hashes;
  std::vector<std::string> pages;
  std::vector<std::size_t> stored_sizes;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const PageFile& file = files[i];
    const Bytes stored = brotli_stream(file.raw);
    stored_sizes.push_back(stored.size());
    out << byte_array("stored_" + std::to_string(i), stored) << "\n";
    if (ends_with(file.name, ".js")) hashes.push_back({"/" + file.name, script_hash_source(file.raw)});
    if (ends_with(file.name, ".html")) pages.push_back("/" + file.name);
  }
  std::stable_sort(hashes.begin(), hashes.end(), [](const Hash& a, const Hash& b) {
    const bool a_first = a.key == kSetupScriptKey, b_first = b.key == kSetupScriptKey;
    return a_first != b_first ? a_first : a.key < b.key;
  });

  if (!files.empty()) {
    out << "constexpr AssetFile files[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      out << "    {" << cpp_text_literal("/" + files[i].name) << ", {stored_" << i << ", " << stored_sizes[i]
          << "}},\n";
    }
    out << "};\n\n";
  }
  if (!hashes.empty()) {
    out << "constexpr PolicyHash script_hashes[] = {\n";
    for (const Hash& hash : hashes) {
      out << "    {PolicyHashKind::script, " << cpp_text_literal(hash.source) << "},  // " << hash.key << "\n";
    }
    out << "};\n\n";
  }
  if (!pages.empty()) {
    out << "constexpr PageScriptHashes page_script_hashes[] = {\n";
    for (const std::string& page : pages) out << "    {" << cpp_text_literal(page) << ", {}},\n";
    out << "};\n\n";
  }
  out << "}  // namespace\n\n"
      << "PageAssets " << function << "() {\n"
      << "  return {" << (files.empty() ? "{}" : "files") << ", " << (hashes.empty() ? "{}" : "script_hashes") << ", "
      << (pages.empty() ? "{}" : "page_script_hashes") << "};\n"
      << "}\n\n}  // namespace varno::context\n";
  return out.str();
}

std::string bytes_source(const std::string& header, const std::vector<std::string>& bindings) {
  std::ostringstream arrays, functions;
  std::string sources;
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    const std::size_t equals = bindings[i].find('=');
    if (equals == std::string::npos || equals == 0) throw Failure("expected FUNCTION=FILE, got " + bindings[i]);
    const std::string function = bindings[i].substr(0, equals);
    const fs::path file = bindings[i].substr(equals + 1);
    const Bytes data = read_file(file);
    const std::string name = "bytes_" + std::to_string(i);
    arrays << byte_array(name, data) << "\n";
    functions << "std::span<const std::uint8_t> " << function << "() { return {" << name << ", " << data.size()
              << "}; }\n";
    sources += (sources.empty() ? "" : ", ") + file.filename().string();
  }
  return generated_header(sources) + "\n#include \"" + header + "\"\n\n#include <cstdint>\n#include <span>\n\n" +
         "namespace varno::context {\nnamespace {\n\n" + arrays.str() + "}  // namespace\n\n" + functions.str() +
         "\n}  // namespace varno::context\n";
}

int usage() {
  std::cerr << "usage: varno-asset-packer pages FOLDER OUTPUT.cpp FUNCTION\n"
               "       varno-asset-packer bytes OUTPUT.cpp HEADER FUNCTION=FILE...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 4 && args[0] == "pages") {
      write_file(args[2], pages_source(args[1], args[3]));
    } else if (args.size() >= 4 && args[0] == "bytes") {
      write_file(args[1], bytes_source(args[2], std::vector<std::string>(args.begin() + 3, args.end())));
    } else {
      return usage();
    }
  } catch (const std::exception& e) {
    std::cerr << "varno-asset-packer: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
