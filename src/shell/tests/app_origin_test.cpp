/*
 * Checks which URLs count as local pages: an upper-case scheme passes, while another scheme, a
 * host that merely begins with the local one, or an empty string fails.
 */
#include "shell/app_origin.h"

#include <gtest/gtest.h>

namespace varno::shell {
namespace {

TEST(AppOrigin, LocalPagesAreTheAppSchemeAtTheLocalAssetHost) {
  EXPECT_TRUE(is_local_page_url("varno://varno.localhost/settings.html"));
  EXPECT_TRUE(is_local_page_url("VARNO://varno.localhost"));
  EXPECT_FALSE(is_local_page_url("https://varno.localhost/settings.html"));
  EXPECT_FALSE(is_local_page_url("varno://varno.localhost.example/"));
  EXPECT_FALSE(is_local_page_url("varno://evil@elsewhere/"));
  EXPECT_FALSE(is_local_page_url(""));
}

}  // namespace
}  // namespace varno::shell
