#include "shell/dbus/wire_format.h"

#include <gtest/gtest.h>

namespace varno::shell::dbus {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ArgbFromRgba, WritesEachPixelAsAlphaRedGreenBlue) {
  // Opaque red, half-transparent green, a clear pixel with colour left in it, and a pixel whose bytes all
  // differ, so a swapped pair or a word written in host order shows.
  const Bytes rgba{0xFF, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x80, 0x12, 0x34, 0x56, 0x00, 0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(argb_from_rgba(rgba),
            (Bytes{0xFF, 0xFF, 0x00, 0x00, 0x80, 0x00, 0xFF, 0x00, 0x00, 0x12, 0x34, 0x56, 0x04, 0x01, 0x02, 0x03}));
  EXPECT_EQ(argb_from_rgba({}), Bytes{});
}

TEST(EscapeMenuLabel, DoublesUnderscoresSoNoneBecomesAnAccessKey) {
  EXPECT_EQ(escape_menu_label("Open Varno"), "Open Varno");
  EXPECT_EQ(escape_menu_label("snake_case_name"), "snake__case__name");
  EXPECT_EQ(escape_menu_label("__init__"), "____init____");
  EXPECT_EQ(escape_menu_label("Unread notifications: 12 · Alerts paused"), "Unread notifications: 12 · Alerts paused");
}

}  // namespace
}  // namespace varno::shell::dbus
