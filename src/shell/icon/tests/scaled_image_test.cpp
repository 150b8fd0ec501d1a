/*
 * Checks the scaler on images whose result can be worked out by hand: a plain colour, a chequered
 * board and empty input.
 */
#include "shell/icon/scaled_image.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <utility>

namespace varno::shell {
namespace {

using context::RgbaImage;

RgbaImage filled(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> pixel) {
  RgbaImage image{.rgba = {}, .width = width, .height = height};
  // A side of 0 gives an image without pixels.
  for (std::uint32_t at = 0; at < width * height; ++at) image.rgba.insert(image.rgba.end(), pixel.begin(), pixel.end());
  return image;
}

TEST(ScaledImage, KeepsAPlainColourAtEverySize) {
  const RgbaImage plain = filled(512, 512, {0x2E, 0x8B, 0x57, 0xFF});
  // 22 does not divide 512, so new pixels cover fractions of old ones; 48 x 24 changes the
  // proportions.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{16, 16}, {22, 22}, {128, 128}, {48, 24}, {1, 1}};
  for (const auto& [width, height] : sizes) {
    const auto scaled = scale_rgba(plain, width, height);
    ASSERT_TRUE(scaled) << width << "x" << height;
    EXPECT_EQ(*scaled, filled(width, height, {0x2E, 0x8B, 0x57, 0xFF})) << width << "x" << height;
  }
}

// Opaque red beside fully transparent blue: shrunk, red half covered; a filter that picked pixels would give
// opaque or clear pixels, one that ignored alpha would mix in the invisible blue.
TEST(ScaledImage, AveragesTheAreaWithColourWeighedByAlpha) {
  RgbaImage board{.rgba = {}, .width = 4, .height = 4};
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      // Every 2 x 2 block holds two red and two clear pixels, so all four results must be alike.
      const bool red = (x + y) % 2 == 0;
      board.rgba.insert(board.rgba.end(), {std::uint8_t(red ? 255 : 0), 0, std::uint8_t(red ? 0 : 255),
                                           std::uint8_t(red ? 255 : 0)});
    }
  }
  const auto scaled = scale_rgba(board, 2, 2);
  ASSERT_TRUE(scaled);
  ASSERT_EQ(scaled->rgba.size(), 16u);
  for (std::size_t at = 0; at < 16; at += 4) {
    EXPECT_EQ(scaled->rgba[at], 255) << "pixel " << at / 4;
    EXPECT_EQ(scaled->rgba[at + 2], 0) << "pixel " << at / 4;
    // The mean alpha is (255 + 255 + 0 + 0) / 4 = 127.5, so rounding either way must pass. The
    // bytes are promoted to int, so the difference may be negative.
    EXPECT_LE(std::abs(scaled->rgba[at + 3] - 128), 1) << "pixel " << at / 4;
  }
}

TEST(ScaledImage, GivesNothingForAnEmptyImageOrSize) {
  EXPECT_FALSE(scale_rgba(RgbaImage{}, 16, 16));
  // A zero side is refused even when the image itself has pixels, one side at a time.
  EXPECT_FALSE(scale_rgba(filled(4, 4, {1, 2, 3, 4}), 0, 16));
  EXPECT_FALSE(scale_rgba(filled(4, 4, {1, 2, 3, 4}), 16, 0));
}

}  // namespace
}  // namespace varno::shell
