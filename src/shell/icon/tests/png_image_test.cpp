/*
 * Decodes the embedded application image and checks its size and two alpha values, then checks
 * that broken and empty input give nothing.
 */
#include "shell/icon/png_image.h"

#include <gtest/gtest.h>

#include "context/embedded_images.h"

namespace varno::shell {
namespace {

TEST(PngImage, DecodesTheApplicationImageToRgba) {
  auto image = decode_png_rgba(context::app_icon_png());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 512u);
  EXPECT_EQ(image->height, 512u);
  ASSERT_EQ(image->rgba.size(), 512u * 512u * 4u);
  EXPECT_EQ(image->rgba[3], 0) << "the corner lies outside the rounded square";
  const std::size_t centre = (256u * 512u + 256u) * 4u;
  EXPECT_EQ(image->rgba[centre + 3], 255);
}

TEST(PngImage, RefusesWhatIsNoPng) {
  // The eight signature bytes are right, but the three after them cannot even hold a chunk's
  // four-byte length.
  const std::uint8_t garbage[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0};
  EXPECT_FALSE(decode_png_rgba(garbage));
  EXPECT_FALSE(decode_png_rgba({}));
}

}  // namespace
}  // namespace varno::shell
