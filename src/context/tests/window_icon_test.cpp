/*
 * Runs load_default_window_icon against a fake platform whose metrics, pixels and failures each
 * test sets. The fake also records the sizes requested and counts mask reads, so the tests can
 * check which steps ran as well as the resulting image. Source pixels are blue, green, red and a
 * fourth byte; expected images are red, green, blue and alpha.
 */
#include "context/window_icon.h"

#include <gtest/gtest.h>

#include "context/tests/fake_icon_platform.h"

namespace varno::context {
namespace {

using fakes::BitmapSource;
using fakes::Bytes;
using fakes::FakeIconPlatform;
using fakes::FakeIconSetup;
using fakes::solid;

// Ignores the requested size, so a test decides whether the buffer fits the metrics.
BitmapSource fixed(Bytes pixels) {
  return [=](std::int32_t, std::int32_t) -> std::optional<Bytes> { return pixels; };
}

// Given as the mask, this makes the load fail if the mask is needed, so a returned image shows
// that the colour bitmap was enough.
const BitmapSource kUnreadable = [](std::int32_t, std::int32_t) -> std::optional<Bytes> { return std::nullopt; };

// Width and height fall back separately: metrics of -1 and 48 load a 32 by 48 icon.
TEST(DefaultWindowIcon, LoadsAtTheIconMetricsWithThirtyTwoForNonPositiveOnes) {
  const struct {
    int metric_width, metric_height;
    std::uint32_t width, height;
  } cases[] = {{32, 32, 32, 32}, {0, 0, 32, 32}, {-1, 48, 32, 48}, {16, -20, 16, 32}, {48, 24, 48, 24}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.metric_width << " x " << c.metric_height);
    FakeIconPlatform platform;
    platform.metric_width = c.metric_width;
    platform.metric_height = c.metric_height;
    platform.icon = FakeIconSetup{true, solid(1, 2, 3, 255), kUnreadable};
    const std::optional<RgbaImage> image = load_default_window_icon(platform);
    ASSERT_TRUE(image);
    EXPECT_EQ(platform.loads, (decltype(platform.loads){{c.width, c.height}}));
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->rgba.size(), std::size_t{c.width} * c.height * 4);
  }
}

// One non-zero fourth byte is enough to keep the alpha of the whole image: the first pixel stays
// at 0 because the second has 128.
TEST(DefaultWindowIcon, KeepsTheImagesAlphaWithoutReadingTheMask) {
  FakeIconPlatform platform;
  platform.icon = FakeIconSetup{true, fixed({9, 8, 7, 0, 6, 5, 4, 128}), kUnreadable};
  platform.metric_width = 2;
  platform.metric_height = 1;
  EXPECT_EQ(load_default_window_icon(platform), (RgbaImage{{7, 8, 9, 0, 4, 5, 6, 128}, 2, 1}));
  EXPECT_EQ(platform.mask_reads, 0);
}

TEST(DefaultWindowIcon, TakesAlphaFromTheMaskWhenEveryFourthByteIsZero) {
  FakeIconPlatform platform;
  platform.metric_width = 2;
  platform.metric_height = 2;
  // Mask: black, white, black with other bytes set, a grey that is not black.
  platform.icon = FakeIconSetup{true, fixed({10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0, 1, 2, 3, 0}),
                                fixed({0, 0, 0, 0, 255, 255, 255, 0, 0, 9, 9, 9, 7, 0, 0, 0})};
  // Only the first byte of each mask pixel decides. The third pixel (0, 9, 9, 9) becomes opaque,
  // while the fourth (7, 0, 0, 0) becomes transparent.
  EXPECT_EQ(load_default_window_icon(platform),
            (RgbaImage{{30, 20, 10, 255, 60, 50, 40, 0, 90, 80, 70, 255, 3, 2, 1, 0}, 2, 2}));
  EXPECT_EQ(platform.mask_reads, 1);
}

// Pure blue makes the swap visible: with none, or with two, the 255 would still be in the first
// byte.
TEST(DefaultWindowIcon, SwapsRedAndBlueExactlyOnce) {
  FakeIconPlatform platform;
  platform.icon = FakeIconSetup{true, solid(255, 0, 0, 200), kUnreadable};
  const std::optional<RgbaImage> image = load_default_window_icon(platform);
  ASSERT_TRUE(image);
  for (std::size_t i = 0; i < image->rgba.size(); i += 4) {
    ASSERT_EQ(Bytes(image->rgba.begin() + i, image->rgba.begin() + i + 4), (Bytes{0, 0, 255, 200})) << i;
  }
}

// Each case breaks one step and leaves the others working. The mask cases use a fourth byte of 0
// to force the mask read, and the wrong sizes give 4 bytes where 32 x 32 x 4 = 4096 are expected.
TEST(DefaultWindowIcon, IsAbsentWhenAnyStepFails) {
  const struct {
    const char* what;
    std::optional<FakeIconSetup> icon;
  } cases[] = {
      {"no icon resource", std::nullopt},
      {"monochrome icon", FakeIconSetup{false, solid(1, 2, 3, 255), solid(0, 0, 0, 0)}},
      {"colour bitmap unreadable", FakeIconSetup{true, kUnreadable, solid(0, 0, 0, 0)}},
      {"mask needed but unreadable", FakeIconSetup{true, solid(1, 2, 3, 0), kUnreadable}},
      {"colour bitmap of the wrong size", FakeIconSetup{true, fixed({1, 2, 3, 255}), solid(0, 0, 0, 0)}},
      {"mask of the wrong size", FakeIconSetup{true, solid(1, 2, 3, 0), fixed({0, 0, 0, 0})}},
  };
  for (const auto& c : cases) {
    FakeIconPlatform platform;
    platform.icon = c.icon;
    // Failures must also be silent, so stderr is captured around each load and has to stay empty.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load_default_window_icon(platform)) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
  }
}

}  // namespace
}  // namespace varno::context
