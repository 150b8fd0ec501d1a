// The menu record that the exported menu and the program's own popup both read.

#include <gtest/gtest.h>

#include "shell/tray_menu.h"

namespace varno::shell {
namespace {

// Covers an enabled and a disabled text item, an enabled check item without its mark and a
// disabled one with it. Tests below also reach entries by position (0 is open, 1 is connection),
// so the order matters.
TrayMenu small_menu() {
  return TrayMenu({{.id = "open", .text = "Open Varno"},
                   {.id = "connection", .text = "Connecting", .enabled = false},
                   {.id = "startup", .text = "Start at sign-in", .checked = false},
                   {.id = "locked", .text = "Locked", .enabled = false, .checked = true}});
}

TEST(TrayMenu, AChoiceGoesOnOnlyForAnEnabledItemAndFlipsACheckMark) {
  struct Case {
    std::string id;
    bool accepted;
    // The mark expected on the clicked item afterwards: nullopt for a text item, and unused for an
    // id that matches no entry.
    std::optional<bool> mark_after;
  };
  const Case cases[] = {
      {"open", true, std::nullopt},
      {"connection", false, std::nullopt},
      {"startup", true, true},
      {"locked", false, true},  // a disabled check item keeps its mark
      {"missing", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // A fresh menu for each case, so the mark flipped by the startup case does not carry over into
    // the next.
    TrayMenu menu = small_menu();
    // A copy, not a reference: accept_click changes entries in place, and a reference would
    // compare the menu with itself.
    const std::vector<TrayMenuEntry> before = menu.entries();
    EXPECT_EQ(menu.accept_click(c.id), c.accepted);
    for (std::size_t i = 0; i < before.size(); ++i) {
      // Whole entries are compared, so a click that touched another item, or the text or enabled
      // state of its own, fails as well.
      TrayMenuEntry expected = before[i];
      if (expected.id == c.id) expected.checked = c.mark_after;
      EXPECT_EQ(menu.entries()[i], expected);
    }
  }
}

// The mark goes from false to true and back to false, so each accepted click inverts the current
// mark rather than setting it.
TEST(TrayMenu, ChoosingACheckItemTwiceRestoresItsMark) {
  TrayMenu menu = small_menu();
  ASSERT_TRUE(menu.accept_click("startup"));
  EXPECT_EQ(menu.checked("startup").value(), true);
  ASSERT_TRUE(menu.accept_click("startup"));
  EXPECT_EQ(menu.checked("startup").value(), false);
}

TEST(TrayMenu, ChangesLandOnTheirItemAndAreRefusedWhereTheyDoNotFit) {
  TrayMenu menu = small_menu();
  ASSERT_TRUE(menu.set_text("connection", "Notifications connected").ok());
  ASSERT_TRUE(menu.set_enabled("connection", true).ok());
  ASSERT_TRUE(menu.set_checked("startup", true).ok());
  // The expected entry leaves `enabled` at its default of true and `checked` unset, so one
  // comparison covers the new text, the enabling and the absence of a mark.
  EXPECT_EQ(menu.entries()[1], (TrayMenuEntry{.id = "connection", .text = "Notifications connected"}));
  EXPECT_EQ(menu.checked("startup").value(), true);
  // The same click is refused on a fresh small_menu, where this item is disabled; set_enabled
  // above is what lets it through.
  EXPECT_TRUE(menu.accept_click("connection"));

  struct Refusal {
    const char* what;
    Result<void> result;
    std::string error;
  };
  // The refused calls run while this array is built, so their effects, if there were any, would
  // show in the entry compared at the end of the test.
  const Refusal refusals[] = {
      {"a mark on a text item", menu.set_checked("open", true), "The menu item open has no check mark"},
      {"the text of a missing item", menu.set_text("missing", "x"), "The menu has no item missing"},
      {"enabling a missing item", menu.set_enabled("missing", true), "The menu has no item missing"},
      {"the mark of a missing item", menu.set_checked("missing", true), "The menu has no item missing"},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(r.result.error(), r.error) << r.what;
  EXPECT_EQ(menu.checked("open").error(), "The menu item open has no check mark");
  EXPECT_EQ(menu.checked("missing").error(), "The menu has no item missing");
  EXPECT_EQ(menu.entries()[0], (TrayMenuEntry{.id = "open", .text = "Open Varno"}));
}

}  // namespace
}  // namespace varno::shell
