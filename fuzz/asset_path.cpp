// How a request path maps to an embedded asset: a request URL and a content security policy, separated by a
// NUL byte, always give one of the embedded files, the setup page at the least.

#include <set>
#include <vector>

#include "context/asset_serving.h"
#include "fuzz/fuzz_support.h"

using varno::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const varno::context::AssetProvider assets(varno::context::compiled_page_assets());
  static const std::set<std::vector<std::uint8_t>> bodies = [] {
    std::set<std::vector<std::uint8_t>> all;
    for (const auto& file : assets.list_assets()) all.insert(*assets.lookup_asset(file.key));
    return all;
  }();

  const std::string_view input = varno::fuzz::as_text(data, size);
  const std::size_t separator = input.find('\0');
  const std::string_view request = input.substr(0, separator);
  std::optional<std::string_view> policy;
  if (separator != std::string_view::npos) policy = input.substr(separator + 1);

  const auto response = varno::context::serve_asset(request, policy, assets);
  require(response.status == 200, "the setup page is the fallback of every request");
  require(bodies.contains(response.body), "the body is an embedded file");
  return 0;
}
