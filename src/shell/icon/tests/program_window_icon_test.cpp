/*
 * Loads the default window icon from the embedded icon file through the pixbuf platform and checks
 * its size and its alpha at corner, centre and edges.
 */
#include "context/window_icon.h"

#include <gtest/gtest.h>

#include "context/embedded_images.h"
#include "shell/icon/pixbuf_icon_platform.h"

namespace varno::shell {
namespace {

TEST(DefaultWindowIcon, ReadsTheProgramsOwnIconWithItsAlpha) {
  const std::optional<context::RgbaImage> image =
      context::load_default_window_icon(PixbufIconPlatform(context::app_icon_ico()));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 32u);
  EXPECT_EQ(image->height, 32u);
  ASSERT_EQ(image->rgba.size(), 4096u);
  EXPECT_EQ(image->rgba[3], 0) << "corner outside the rounded square";
  EXPECT_EQ(image->rgba[(16 * 32 + 16) * 4 + 3], 255) << "centre";
  // Anti-aliased edges: alpha a mask could not give.
  bool partial = false;
  // Starting at 3 in steps of 4 visits only alpha bytes; one value strictly between 0 and 255 is
  // enough.
  for (std::size_t i = 3; i < image->rgba.size(); i += 4) partial |= image->rgba[i] != 0 && image->rgba[i] != 255;
  EXPECT_TRUE(partial);
}

}  // namespace
}  // namespace varno::shell
