/*
 * Tests the two halves of zooming by keyboard: zoom_key turns a key press into a step in, a step
 * out or nothing, and step_zoom moves a zoom level to the next rung of a fixed ladder.
 */
#include "shell/keys/zoom_keys.h"

#include <gtest/gtest.h>

namespace varno::shell {
namespace {

TEST(ZoomKeys, ControlWithPlusOrMinus) {
  EXPECT_EQ(zoom_key({.key = "plus", .control = true}), ZoomStep::in);
  // On a US layout plus is the shifted equal key, so both names step in, and Shift makes no
  // difference to plus.
  EXPECT_EQ(zoom_key({.key = "equal", .control = true}), ZoomStep::in);
  EXPECT_EQ(zoom_key({.key = "plus", .control = true, .shift = true}), ZoomStep::in);
  EXPECT_EQ(zoom_key({.key = "KP_Add", .control = true}), ZoomStep::in);
  EXPECT_EQ(zoom_key({.key = "minus", .control = true}), ZoomStep::out);
  EXPECT_EQ(zoom_key({.key = "KP_Subtract", .control = true}), ZoomStep::out);
  EXPECT_EQ(zoom_key({.key = "plus"}), std::nullopt);
  EXPECT_EQ(zoom_key({.key = "plus", .control = true, .alt = true}), std::nullopt);
  EXPECT_EQ(zoom_key({.key = "0", .control = true}), std::nullopt);  // the reset is the program's
}

TEST(ZoomKeys, StepsAlongTheLadderFromAnyLevel) {
  EXPECT_DOUBLE_EQ(step_zoom(1.0, ZoomStep::in), 1.1);
  EXPECT_DOUBLE_EQ(step_zoom(1.0, ZoomStep::out), 0.9);
  EXPECT_DOUBLE_EQ(step_zoom(1.0004, ZoomStep::in), 1.1);  // a level next to a rung counts as on it
  // 1.05 lies between the rungs 1.0 and 1.1, and a step lands on the neighbouring rung instead of
  // adding a fixed amount.
  EXPECT_DOUBLE_EQ(step_zoom(1.05, ZoomStep::out), 1.0);
  EXPECT_DOUBLE_EQ(step_zoom(1.05, ZoomStep::in), 1.1);
  // 5.0 and 0.25 are the ends of the ladder, where a step outwards returns the level unchanged.
  EXPECT_DOUBLE_EQ(step_zoom(5.0, ZoomStep::in), 5.0);
  EXPECT_DOUBLE_EQ(step_zoom(0.25, ZoomStep::out), 0.25);
  EXPECT_DOUBLE_EQ(step_zoom(6.0, ZoomStep::in), 6.0);  // beyond the ladder nothing moves further out
  EXPECT_DOUBLE_EQ(step_zoom(6.0, ZoomStep::out), 5.0);
  // Zooming out from below the ladder must not raise the level to its lowest rung, 0.25.
  EXPECT_DOUBLE_EQ(step_zoom(0.1, ZoomStep::out), 0.1);
}

}  // namespace
}  // namespace varno::shell
