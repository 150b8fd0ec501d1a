#pragma once

// Where the local pages live: the embedded assets are served through the app scheme at the local asset
// host, so a local page's address is "varno://varno.localhost/<page>".

#include <string>
#include <string_view>

namespace varno::shell {

inline constexpr std::string_view kAppScheme = "varno";
inline constexpr std::string_view kLocalAssetHost = "varno.localhost";

// The address of an embedded page ("index.html" or "/index.html").
std::string app_page_url(std::string_view page);

// A page of the embedded assets: the app scheme at the local asset host.
bool is_local_page_url(std::string_view url);

}  // namespace varno::shell
