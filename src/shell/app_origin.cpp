#include "shell/app_origin.h"

namespace varno::shell {

std::string app_page_url(std::string_view page) {
  if (page.starts_with('/')) page.remove_prefix(1);
  std::string url;
  url.append(kAppScheme).append("://").append(kLocalAssetHost).append("/").append(page);
  return url;
}

}  // namespace varno::shell
