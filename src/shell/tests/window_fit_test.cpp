/*
 * Tests the arithmetic that sizes and places windows: shrinking a wanted size to the work area,
 * centring a window in it, and telling whether a window's rectangle overlaps a monitor. Sizes to
 * be fitted are inner ones, so the chrome is taken off the work area before they are compared.
 */
#include "shell/window_fit/window_fit.h"

#include <gtest/gtest.h>

#include <vector>

namespace varno::shell {
namespace {

// The title bar and the frame of a window without a compositor: 46 px of header bar and 5 px each side.
constexpr Size kChrome{10, 56};
// With kChrome added the window takes 1290 x 906, the work area of the row that only just fits.
const WindowSizes kMain{.inner = {1280, 850}, .min_inner = Size{850, 600}};

TEST(FitToWorkArea, KeepsEachDimensionThatFitsAndShrinksTheOthersToTheWorkArea) {
  struct Case {
    const char* screen;
    WindowSizes wanted;
    Size work_area;
    WindowSizes fitted;
  };
  // A work area of 1024 x 600 leaves 1014 x 544 inside the chrome. The wanted 1280 x 850 shrinks
  // to that, while of the minimum 850 x 600 the width still fits and only the height falls to 544.
  // At 8 x 40 the chrome leaves less than nothing, and each dimension stops at 1.
  const std::vector<Case> cases = {
      {"large enough", kMain, {1920, 1200}, kMain},
      {"just large enough", kMain, {1290, 906}, kMain},
      {"a pixel short", kMain, {1289, 905}, {.inner = {1279, 849}, .min_inner = Size{850, 600}}},
      {"1024 x 600", kMain, {1024, 600}, {.inner = {1014, 544}, .min_inner = Size{850, 544}}},
      {"1920 x 1080 at scale 2", kMain, {960, 540}, {.inner = {950, 484}, .min_inner = Size{850, 484}}},
      {"narrower than the minimum", kMain, {800, 1200}, {.inner = {790, 850}, .min_inner = Size{790, 600}}},
      {"without a minimum", {.inner = {1040, 780}}, {1024, 600}, {.inner = {1014, 544}}},
      {"no room beside the chrome", kMain, {8, 40}, {.inner = {1, 1}, .min_inner = Size{1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    EXPECT_EQ(fit_to_work_area(c.wanted, kChrome, c.work_area), c.fitted);
  }
}

TEST(FitToWorkArea, NeverOpensSmallerThanTheMinimum) {
  // The wanted 400 x 300 is raised to the minimum of 560 x 600, whose height is then cut to the
  // 544 that the work area leaves.
  const WindowSizes wanted{.inner = {400, 300}, .min_inner = Size{560, 600}};
  EXPECT_EQ(fit_to_work_area(wanted, kChrome, {1024, 600}),
            (WindowSizes{.inner = {560, 544}, .min_inner = Size{560, 544}}));
}

TEST(CentredIn, CentresInTheWorkAreaAndKeepsALargerWindowsCornerInIt) {
  EXPECT_EQ(centred_in({0, 0, 1920, 1200}, {1000, 800}), (ScreenPoint{460, 200}));
  // The work area's own corner is added: 1920 + (1024 - 770) / 2 = 2047, and the height fills the
  // area, so y stays 32.
  EXPECT_EQ(centred_in({1920, 32, 1024, 568}, {770, 568}), (ScreenPoint{2047, 32}));
  // Plain centring would give (0, -10); both coordinates are held at the work area's corner so
  // that the title bar stays reachable.
  EXPECT_EQ(centred_in({100, 40, 800, 600}, {1000, 700}), (ScreenPoint{100, 40}));
}

TEST(LiesOn, AnyOverlapWithAWorkAreaCountsAndTouchingDoesNot) {
  const std::vector<ScreenArea> monitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  EXPECT_TRUE(lies_on({300, 200, 1000, 700}, monitors));
  EXPECT_TRUE(lies_on({2500, 900, 1000, 700}, monitors));  // partly beyond the second monitor
  // The rectangle ends at (10, 10), so a patch of 10 x 10 pixels is enough.
  EXPECT_TRUE(lies_on({-990, -690, 1000, 700}, monitors));  // a corner left on the first
  // The second monitor spans x from 1920 up to but not including 3200, so a window starting at
  // 3200 misses it.
  EXPECT_FALSE(lies_on({3200, 100, 1000, 700}, monitors));  // where a monitor was unplugged
  EXPECT_FALSE(lies_on({-1000, 0, 1000, 700}, monitors));   // touching the edge only
  EXPECT_FALSE(lies_on({300, 200, 1000, 700}, {}));
}

}  // namespace
}  // namespace varno::shell
