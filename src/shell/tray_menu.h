#pragma once

// The notification-area menu as the program describes it: the one record of its items that every way of
// showing it reads. Plain data; whoever holds it keeps it to one thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"
#include "shell/tray.h"

namespace varno::shell {

class TrayMenu {
 public:
  explicit TrayMenu(std::vector<TrayMenuEntry> entries) : entries_(std::move(entries)) {}

  // Top to bottom.
  const std::vector<TrayMenuEntry>& entries() const { return entries_; }

  // Each fails for an id the menu does not have; the mark's also for a text item, which has none.
  Result<void> set_text(std::string_view id, std::string text);
  Result<void> set_enabled(std::string_view id, bool enabled);
  Result<bool> checked(std::string_view id) const;
  Result<void> set_checked(std::string_view id, bool checked);

  // The user chose the item: false for a disabled or unknown one, whose choice goes no further; a check item's
  // mark flips, as the handler that hears of it expects.
  bool accept_click(std::string_view id);

 private:
  TrayMenuEntry* find(std::string_view id);
  const TrayMenuEntry* find(std::string_view id) const;

  std::vector<TrayMenuEntry> entries_;
};

// The menu shown by the program itself, for a host that asks the icon to show it rather than drawing the
// exported one. Main thread only.
class TrayMenuPopup {
 public:
  virtual ~TrayMenuPopup() = default;

  // Shows the menu near (x, y) on the screen, where the host was clicked.
  virtual void show(int x, int y) = 0;
  // The menu changed: a shown popup follows it.
  virtual void refresh() = 0;
};

// Tells the popup's owner which item the user chose (see TrayMenu::accept_click).
using TrayMenuChoice = std::function<void(const std::string& item_id)>;
// Makes the popup of `menu`, which outlives it.
using TrayMenuPopupMaker =
    std::function<std::unique_ptr<TrayMenuPopup>(const TrayMenu& menu, TrayMenuChoice choose)>;

}  // namespace varno::shell
