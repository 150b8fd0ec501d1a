/*
 * Checks the page files packed as compressed streams: their keys and order, the bytes they decode
 * to, and the policy hashes each page gets. Most tests wrap a PageAssets value in an
 * AssetProvider, then compare lookups with files read from disk at run time. The tables come from
 * the fixture pages, from the real frontend folder, or from small arrays written in a test. The
 * source folders must therefore still hold the bytes that were packed, or the comparisons fail.
 */
#include "context/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace varno::context {

PageAssets fixture_page_assets();  // tests/fixture_pages, packed when the tests are built

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// A file that cannot be opened fails the test but still gives empty bytes, because gtest's ASSERT
// macros cannot be used in a function that returns a value.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The views point at the keys' own characters, so the storage behind the table must outlive the
// result.
std::vector<std::string_view> keys(std::span<const AssetFile> files) {
  std::vector<std::string_view> out;
  for (const AssetFile& file : files) out.push_back(file.key);
  return out;
}

// Every stream declares a 4 MiB window: WBITS 22 is the bit 1 followed by 5 in three bits.
bool declares_window_22(std::span<const std::uint8_t> stored) { return !stored.empty() && (stored[0] & 0x0F) == 0x0B; }

// Hash sources of the fixture scripts, taken with `tr -d '\r' < FILE | openssl dgst -sha256 -binary | base64`.
constexpr PolicyHash kSetupScriptHash{PolicyHashKind::script, "'sha256-jlPnRuzsT60i7R3oG66YYCtf+4V+CTNL8rf8f7BRmcg='"};
constexpr PolicyHash kAboutScriptHash{PolicyHashKind::script, "'sha256-7XG6iGzJpa+bdXhIgWkG04agUsAvkW4g/UjgP8MDglQ='"};
constexpr PolicyHash kSettingsScriptHash{PolicyHashKind::script,
                                         "'sha256-c8s9mEs7U5CA1ZGvo74K+7xr7J5/g1KH89fZwXz0z98='"};

// "/about.js" would sort before "/settings.css", yet it comes eighth: names outside the fixed
// table follow it and are sorted only among themselves.
TEST(PackedPages, KeepTheFixedTableOrderThenTheOtherNamesSorted) {
  EXPECT_EQ(keys(fixture_page_assets().files),
            (std::vector<std::string_view>{"/settings.css", "/onboarding.css", "/settings.js", "/settings.html",
                                           "/index.html", "/varno-logo.png", "/onboarding.js", "/about.js",
                                           "/readme.txt"}));
}

TEST(PackedPages, StoreEveryFileAsAStreamThatDecodesToItsBytes) {
  const AssetProvider assets(fixture_page_assets());
  for (const AssetFile& file : assets.list_assets()) {
    EXPECT_TRUE(declares_window_22(file.stored)) << file.key;
    // The key loses its leading slash first, since joining a folder with a path such as
    // "/about.js" would drop the folder. A lookup that gives nothing is unequal even to an empty
    // file.
    EXPECT_EQ(assets.lookup_asset(file.key), read_file(fs::path(VARNO_FIXTURE_PAGES_DIR) / file.key.substr(1)))
        << file.key;
  }
}

// The setup script leads the list although "/about.js" sorts before "/onboarding.js"; the
// remaining scripts follow by name.
TEST(PackedPages, HashTheScriptsWithTheSetupScriptFirstAndLineEndsFolded) {
  const PageAssets tables = fixture_page_assets();
  // onboarding.js has CR LF line ends; its hash is that of the LF text.
  EXPECT_EQ(std::vector<PolicyHash>(tables.script_hashes.begin(), tables.script_hashes.end()),
            (std::vector<PolicyHash>{kSetupScriptHash, kAboutScriptHash, kSettingsScriptHash}));
  // Stops the test here on a wrong count, because the two indexed reads below would otherwise go
  // out of range.
  ASSERT_EQ(tables.page_script_hashes.size(), 2u);
  EXPECT_EQ(tables.page_script_hashes[0].page, "/settings.html");
  EXPECT_EQ(tables.page_script_hashes[1].page, "/index.html");
  // A page without hashes of its own still has an entry, with an empty list.
  for (const PageScriptHashes& page : tables.page_script_hashes) EXPECT_TRUE(page.hashes.empty()) << page.page;
}

// Comparing sets finds a difference in either direction: a file on disk that was not packed, or a
// packed key whose file is gone. Subfolders are not entered, and a repeated key would go unnoticed
// here.
TEST(CompiledPages, HoldEveryFileOfTheFrontendFolder) {
  const AssetProvider assets(compiled_page_assets());
  std::set<std::string> on_disk;
  for (const auto& entry : fs::directory_iterator(VARNO_FRONTEND_DIR)) {
    if (entry.is_regular_file()) on_disk.insert("/" + entry.path().filename().string());
  }
  std::set<std::string> packed;
  for (const AssetFile& file : assets.list_assets()) {
    packed.insert(std::string(file.key));
    EXPECT_TRUE(declares_window_22(file.stored)) << file.key;
    EXPECT_EQ(assets.lookup_asset(file.key), read_file(fs::path(VARNO_FRONTEND_DIR) / file.key.substr(1)))
        << file.key;
  }
  EXPECT_EQ(packed, on_disk);
}

// The program carries the two pages, their scripts, their two sheets and the logo, in this order, and nothing
// else; a file added to the frontend folder would be served to the local windows as well.
TEST(CompiledPages, AreTheSevenPageFilesInTableOrder) {
  // Comparing whole vectors makes a missing, extra, repeated or moved key fail.
  EXPECT_EQ(keys(compiled_page_assets().files),
            (std::vector<std::string_view>{"/settings.css", "/onboarding.css", "/settings.js", "/settings.html",
                                           "/index.html", "/varno-logo.png", "/onboarding.js"}));
}

TEST(CompiledPages, StoreTheLogoUncompressedInOneMetaBlock) {
  const AssetProvider assets(compiled_page_assets());
  const auto logo = std::find_if(assets.list_assets().begin(), assets.list_assets().end(),
                                 [](const AssetFile& file) { return file.key == "/varno-logo.png"; });
  ASSERT_NE(logo, assets.list_assets().end());
  const Bytes png = read_file(fs::path(VARNO_FRONTEND_DIR) / "varno-logo.png");
  // A length above 65536 needs 20 bits in the meta-block header instead of 16. With 4 window bits,
  // 1 last-block bit, 2 bits for the length's size and 1 uncompressed bit that makes 28 bits,
  // padded to the four bytes expected below.
  ASSERT_GT(png.size(), 65536u);
  // A four-byte meta-block header, the PNG itself, and the empty last meta-block.
  EXPECT_EQ(logo->stored.size(), png.size() + 5);
  EXPECT_TRUE(std::equal(png.begin(), png.end(), logo->stored.begin() + 4));
  EXPECT_EQ(assets.lookup_asset("/varno-logo.png"), png);
}

// Each key is a near miss of "/index.html": no slash, no extension, other case, a trailing blank,
// a doubled slash. Even "/" finds nothing, so mapping it to a page is up to the caller.
TEST(AssetLookup, MatchesKeysExactlyWithoutFallback) {
  const AssetProvider assets(fixture_page_assets());
  for (std::string_view key : {"index.html", "/index", "", "/", "/INDEX.HTML", "/index.html ", "//index.html"}) {
    EXPECT_FALSE(assets.lookup_asset(key)) << key;
  }
}

TEST(AssetLookup, GivesNothingForStreamsThatDoNotDecode) {
  // Index 4 is "/index.html" in the fixed table order. The provider is a temporary, so the span
  // relies on the stored bytes belonging to the packed tables and not to it.
  const std::span<const std::uint8_t> index = AssetProvider(fixture_page_assets()).list_assets()[4].stored;
  ASSERT_GT(index.size(), 8u);
  const Bytes truncated(index.begin(), index.end() - 3);
  Bytes trailing(index.begin(), index.end());
  // One byte after a complete stream is enough for a refusal: the stream has to end exactly where
  // the stored bytes end.
  trailing.push_back(0);
  const Bytes garbage{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const Bytes nothing;
  // The entries only view the vectors above, which must stay alive and unchanged until the last
  // lookup.
  const AssetFile files[] = {{"/truncated", truncated}, {"/trailing", trailing}, {"/garbage", garbage},
                             {"/empty", nothing}, {"/whole", index}};
  const AssetProvider assets(PageAssets{files, {}, {}});
  for (std::string_view key : {"/truncated", "/trailing", "/garbage", "/empty"}) {
    EXPECT_FALSE(assets.lookup_asset(key)) << key;
  }
  // An intact stream still decodes beside broken ones, so the refusals above come from each
  // entry's own bytes.
  EXPECT_EQ(assets.lookup_asset("/whole"), read_file(fs::path(VARNO_FIXTURE_PAGES_DIR) / "index.html"));
}

TEST(PagePolicyHashes, GiveTheGlobalListThenThePagesOwn) {
  const AssetProvider fixture(fixture_page_assets());
  // The global list does not depend on the page being known: "/other.html" is not in the tables
  // and "/onboarding.js" is a script, yet both get it.
  for (std::string_view page : {"/index.html", "/settings.html", "/other.html", "/onboarding.js"}) {
    EXPECT_EQ(fixture.page_policy_hashes(page),
              (std::vector<PolicyHash>{kSetupScriptHash, kAboutScriptHash, kSettingsScriptHash}))
        << page;
  }

  const PolicyHash global[] = {kSetupScriptHash, {PolicyHashKind::style, "'sha256-style'"}};
  const PolicyHash own[] = {{PolicyHashKind::script, "'sha256-inline'"}};
  const PageScriptHashes pages[] = {{"/page.html", own}};
  const AssetProvider assets(PageAssets{{}, global, pages});
  EXPECT_EQ(assets.page_policy_hashes("/page.html"), (std::vector<PolicyHash>{global[0], global[1], own[0]}));
  // Without the leading slash the page's entry is not found, and only the global hashes remain.
  EXPECT_EQ(assets.page_policy_hashes("page.html"), (std::vector<PolicyHash>{global[0], global[1]}));
}

}  // namespace
}  // namespace varno::context
