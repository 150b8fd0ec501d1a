/*
 * Builds the addresses of embedded pages and recognises them by their parsed parts, not by a text
 * prefix.
 */
#include "shell/app_origin.h"

#include "url/url.h"

namespace varno::shell {

std::string app_page_url(std::string_view page) {
  // The address supplies its own slash, so one leading slash goes.
  if (page.starts_with('/')) page.remove_prefix(1);
  std::string url;
  url.append(kAppScheme).append("://").append(kLocalAssetHost).append("/").append(page);
  return url;
}

bool is_local_page_url(std::string_view text) {
  const auto parsed = url::parse(text);
  return parsed && parsed->scheme == kAppScheme && parsed->host == kLocalAssetHost && !parsed->has_user &&
         !parsed->has_password;
}

}  // namespace varno::shell
