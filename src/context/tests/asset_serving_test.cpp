/*
 * Runs serve_asset on pages packed into the test program and compares status, body and headers
 * with the fixture files on disk. The first tests use the packed set as it is. Later ones build
 * small asset tables by hand, placing the same packed streams under other keys, so that the
 * returned body tells which entry was chosen.
 */
#include "context/asset_serving.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace varno::context {

PageAssets fixture_page_assets();  // tests/fixture_pages, packed when the tests are built

namespace {

using Bytes = std::vector<std::uint8_t>;

// Binary mode keeps the bytes as they are on disk, line ends included. A file that cannot be
// opened records a failure and yields an empty result, and the test goes on.
Bytes fixture_file(std::string_view name) {
  std::ifstream in(std::filesystem::path(VARNO_FIXTURE_PAGES_DIR) / name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Returns the packed form, not the page's plain bytes: it belongs in an AssetFile, while a
// response body is compared with fixture_file.
std::span<const std::uint8_t> fixture_stream(std::string_view key) {
  for (const AssetFile& file : fixture_page_assets().files) {
    if (file.key == key) return file.stored;
  }
  // The failure is recorded without ending the test, so the caller carries on with an empty
  // stream.
  ADD_FAILURE() << "no fixture file " << key;
  return {};
}

// The configured policy without any hash; kPagePolicy differs from it only in the sources added
// after 'self' in script-src. A change to one must be made in the other.
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' asset: http://asset.localhost; "
    "connect-src ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; frame-src 'none'";

// The policy with the fixture's three script hash sources, the setup script's first.
const std::string kPagePolicy =
    "default-src 'self'; script-src 'self' 'sha256-jlPnRuzsT60i7R3oG66YYCtf+4V+CTNL8rf8f7BRmcg=' "
    "'sha256-7XG6iGzJpa+bdXhIgWkG04agUsAvkW4g/UjgP8MDglQ=' 'sha256-c8s9mEs7U5CA1ZGvo74K+7xr7J5/g1KH89fZwXz0z98='; "
    "style-src 'self'; img-src 'self' asset: http://asset.localhost; connect-src ipc: http://ipc.localhost; "
    "object-src 'none'; base-uri 'none'; frame-src 'none'";

// served_file names the fixture whose bytes must come back, which need not match the request;
// with_policy tells whether the policy header is expected.
struct ServeCase {
  std::string_view request;
  std::string_view served_file;
  std::string_view content_type;
  bool with_policy;
};

TEST(ServeAsset, AnswersFromTheEmbeddedPages) {
  const AssetProvider assets(fixture_page_assets());
  // The content type follows the requested name and the policy follows the file served.
  // "/missing.css" falls back to index.html, so it goes out as text/css but with the policy, while
  // "/readme.txt" is found, goes out as text/html and has none. The other rows cover a missing
  // path, a query and fragment in either order, a trailing slash, and percent escapes in both
  // letter cases.
  const ServeCase cases[] = {
      {"/", "index.html", "text/html", true},
      {"", "index.html", "text/html", true},
      {"varno://localhost", "index.html", "text/html", true},
      {"varno://localhost/", "index.html", "text/html", true},
      {"varno://localhost?x#y", "index.html", "text/html", true},
      {"/index.html", "index.html", "text/html", true},
      {"/settings", "settings.html", "text/html", true},
      {"/settings.html/", "settings.html", "text/html", true},
      {"varno://localhost/settings?tab=updates", "settings.html", "text/html", true},
      {"/index.html?x#y", "index.html", "text/html", true},
      {"/index.html#y?x", "index.html", "text/html", true},
      {"/index%2Ehtml", "index.html", "text/html", true},
      {"/index%2ehtml", "index.html", "text/html", true},
      {"/missing.css", "index.html", "text/css", true},
      {"/../../etc/passwd", "index.html", "text/html", true},
      {"/varno-logo.png", "varno-logo.png", "image/png", false},
      {"/onboarding.js", "onboarding.js", "text/javascript", false},
      {"/onboarding.css", "onboarding.css", "text/css", false},
      {"/readme.txt", "readme.txt", "text/html", false},
  };
  for (const ServeCase& c : cases) {
    SCOPED_TRACE(c.request);
    const AssetResponse response = serve_asset(c.request, kPolicy, assets);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, fixture_file(c.served_file));
    std::vector<HttpHeader> headers{{"Content-Type", std::string(c.content_type)}};
    if (c.with_policy) headers.push_back({"Content-Security-Policy", kPagePolicy});
    // Comparing the whole list also fails on an extra header or a changed order.
    EXPECT_EQ(response.headers, headers);
  }
}

TEST(ServeAsset, SendsScriptsWithTheirOwnLineEnds) {
  const AssetResponse response = serve_asset("/onboarding.js", kPolicy, AssetProvider(fixture_page_assets()));
  const std::string body(response.body.begin(), response.body.end());
  // Makes sure the fixture really holds CR LF pairs; if it had been saved with bare line feeds,
  // the comparison below would prove nothing about line ends.
  EXPECT_NE(body.find("\r\n"), std::string::npos);
  EXPECT_EQ(response.body, fixture_file("onboarding.js"));
}

TEST(ServeAsset, SendsNoPolicyWhenNoneIsConfigured) {
  // Without a configured policy the page's script hashes alone do not produce a header.
  const AssetResponse response = serve_asset("/", std::nullopt, AssetProvider(fixture_page_assets()));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.headers, (std::vector<HttpHeader>{{"Content-Type", "text/html"}}));
}

TEST(ServeAsset, TriesTheHtmlAndFolderIndexCandidatesWithBackslashesAsSeparators) {
  // The streams sit under keys that differ from their own names: the settings page answers for
  // "/docs/guide.html" and the readme for "/docs/index.html". The root index is there too, so a
  // failed lookup would fall back to it and show up as a different body.
  const AssetFile files[] = {{"/docs/guide.html", fixture_stream("/settings.html")},
                             {"/docs/index.html", fixture_stream("/readme.txt")},
                             {"/index.html", fixture_stream("/index.html")}};
  const AssetProvider assets(PageAssets{files, {}, {}});
  // %5C decodes to a backslash, which then acts as a slash, so this reaches the same entry as the
  // next request.
  EXPECT_EQ(serve_asset("/docs%5Cguide", kPolicy, assets).body, fixture_file("settings.html"));
  EXPECT_EQ(serve_asset("/docs/guide", kPolicy, assets).body, fixture_file("settings.html"));
  // The folder's own index must win over the root one.
  EXPECT_EQ(serve_asset("/docs/", kPolicy, assets).body, fixture_file("readme.txt"));
}

TEST(ServeAsset, AddsStyleSourcesToStyleSrcAndPageSourcesAfterTheGlobalOnes) {
  const AssetFile files[] = {{"/index.html", fixture_stream("/index.html")}};
  // Short made-up hashes keep the expected order readable: the global 'sha256-a' comes before the
  // page's own 'sha256-b' in script-src, and 'sha256-s' goes to style-src only.
  const PolicyHash global[] = {{PolicyHashKind::script, "'sha256-a'"}, {PolicyHashKind::style, "'sha256-s'"}};
  const PolicyHash own[] = {{PolicyHashKind::script, "'sha256-b'"}};
  const PageScriptHashes pages[] = {{"/index.html", own}};
  const AssetProvider assets(PageAssets{files, global, pages});
  // The uneven spacing around the semicolons is deliberate: the header must come back with
  // directives joined by "; ", and directives without hashes keep their sources.
  const AssetResponse response =
      serve_asset("/", "default-src 'self';script-src 'self' ;  style-src 'self'; img-src 'self'", assets);
  EXPECT_EQ(response.headers,
            (std::vector<HttpHeader>{{"Content-Type", "text/html"},
                                     {"Content-Security-Policy",
                                      "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; "
                                      "style-src 'self' 'sha256-s'; img-src 'self'"}}));
}

TEST(ServeAsset, SkipsStreamsThatDoNotDecodeAndFailsWithoutTheSetupPage) {
  const std::span<const std::uint8_t> index = fixture_stream("/index.html");
  // Two bytes short, the stream no longer decodes, which makes the entry unusable although its key
  // is present.
  const std::span<const std::uint8_t> corrupt = index.first(index.size() - 2);
  {
    // The damaged settings page is passed over like a missing one, and the intact index answers
    // with status 200.
    const AssetFile files[] = {{"/settings.html", corrupt}, {"/index.html", index}};
    const AssetResponse response = serve_asset("/settings", kPolicy, AssetProvider(PageAssets{files, {}, {}}));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, fixture_file("index.html"));
  }
  // Now the index is the damaged one, so the fallback fails as well and the requests below end in
  // an error.
  const AssetFile files[] = {{"/settings.html", fixture_stream("/settings.html")}, {"/index.html", corrupt}};
  const AssetProvider assets(PageAssets{files, {}, {}});
  // The message holds the decoded path without its leading slash or query: "/a%20b.css?x" becomes
  // "a b.css", and "/" is reported as "index.html".
  const struct {
    std::string_view request;
    std::string_view body;
  } cases[] = {{"/missing", "asset not found: missing"},
               {"/", "asset not found: index.html"},
               {"/a%20b.css?x", "asset not found: a b.css"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const AssetResponse response = serve_asset(c.request, kPolicy, assets);
    EXPECT_EQ(response.status, 500);
    // An error goes out as plain text and without the policy header, even though a policy was
    // passed in.
    EXPECT_EQ(response.headers, (std::vector<HttpHeader>{{"Content-Type", "text/plain"}}));
    EXPECT_EQ(std::string(response.body.begin(), response.body.end()), c.body);
  }
}

}  // namespace
}  // namespace varno::context
