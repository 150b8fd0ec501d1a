#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace varno::context {

enum class PolicyHashKind { script, style };

// A content-security hash source of an embedded script or style sheet: "'sha256-" + Base64 + "'".
struct PolicyHash {
  PolicyHashKind kind = PolicyHashKind::script;
  std::string_view source;

  friend bool operator==(const PolicyHash&, const PolicyHash&) = default;
};

// One embedded file: its key ("/" + the file name) and its stored bytes, one complete Brotli stream.
struct AssetFile {
  std::string_view key;
  std::span<const std::uint8_t> stored;
};

// The hash sources of one page's own inline scripts.
struct PageScriptHashes {
  std::string_view page;
  std::span<const PolicyHash> hashes;
};

// The embedded page tables. The packer generates them as static data, so the views stay valid for the
// life of the process; tables built by hand must outlive every provider made from them.
struct PageAssets {
  std::span<const AssetFile> files;
  std::span<const PolicyHash> script_hashes;
  std::span<const PageScriptHashes> page_script_hashes;
};

// The program's local pages, packed from frontend/ when the program is built.
PageAssets compiled_page_assets();

// Read-only access to the embedded pages. Cheap to copy; safe to use from any thread at once.
class AssetProvider {
 public:
  explicit AssetProvider(PageAssets tables) : tables_(tables) {}

  // The decoded bytes of the file stored under exactly `key`; nothing for a missing key or a stream that
  // does not decode. Decodes afresh on every call.
  std::optional<std::vector<std::uint8_t>> lookup_asset(std::string_view key) const;

  // (key, stored bytes) in table order, not decoded.
  std::span<const AssetFile> list_assets() const { return tables_.files; }

  // The script hash sources of every page, followed by those of `page_key` itself.
  std::vector<PolicyHash> page_policy_hashes(std::string_view page_key) const;

 private:
  PageAssets tables_;
};

}  // namespace varno::context
