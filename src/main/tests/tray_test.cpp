#include "main/tray.h"

#include <gtest/gtest.h>

namespace varno::app {
namespace {

TEST(TrayTexts, ShowStatusUnreadPauseAndUpdate) {
  const auto plain = tray_texts("Notifications connected", 3, false, false);
  EXPECT_EQ(plain.settings, "Desktop settings");
  EXPECT_EQ(plain.connection, "Notifications connected");
  EXPECT_EQ(plain.unread, "Unread notifications: 3");
  EXPECT_EQ(plain.tooltip, "Varno · Notifications connected");

  const auto paused = tray_texts("Reconnecting", std::nullopt, true, true);
  EXPECT_EQ(paused.settings, "Desktop settings · Update ready");
  EXPECT_EQ(paused.connection, "Reconnecting · Alerts paused");
  EXPECT_EQ(paused.unread, "Unread notifications: unavailable");
  EXPECT_EQ(paused.tooltip, "Varno · Reconnecting · Alerts paused");
  EXPECT_EQ(tray_texts("Connecting", 0, false, false).unread, "Unread notifications: 0");
}

}  // namespace
}  // namespace varno::app
