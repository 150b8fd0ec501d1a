/*
 * Reads and changes menu entries by id through one linear search. Each operation looks its entry
 * up before it changes anything, so a refused call leaves the menu as it was. The setters and the
 * mark's getter explain a refusal with an error, while a click only answers yes or no.
 */
#include "shell/tray_menu.h"

#include <algorithm>

#include "shell/messages.h"

namespace varno::shell {
namespace {

Error no_item(std::string_view id) { return Error{"The menu has no item " + std::string(id)}; }

// `Entries` is deduced as a const or a plain vector and the returned pointer follows suit, so one
// search serves both find overloads. Null means that no entry has the id.
template <class Entries>
auto* find_in(Entries& entries, std::string_view id) {
  auto found = std::find_if(entries.begin(), entries.end(), [&](const TrayMenuEntry& e) { return e.id == id; });
  return found == entries.end() ? nullptr : &*found;
}

}  // namespace

TrayMenuEntry* TrayMenu::find(std::string_view id) { return find_in(entries_, id); }

const TrayMenuEntry* TrayMenu::find(std::string_view id) const { return find_in(entries_, id); }

Result<void> TrayMenu::set_text(std::string_view id, std::string text) {
  TrayMenuEntry* entry = find(id);
  if (!entry) return no_item(id);
  entry->text = std::move(text);
  return {};
}

Result<void> TrayMenu::set_enabled(std::string_view id, bool enabled) {
  TrayMenuEntry* entry = find(id);
  if (!entry) return no_item(id);
  entry->enabled = enabled;
  return {};
}

Result<bool> TrayMenu::checked(std::string_view id) const {
  const TrayMenuEntry* entry = find(id);
  if (!entry) return no_item(id);
  // Asks whether there is a mark at all, not whether it is set: a check item holding false passes
  // and returns false.
  if (!entry->checked) return Error{not_a_check_item_error(id)};
  return *entry->checked;
}

Result<void> TrayMenu::set_checked(std::string_view id, bool checked) {
  TrayMenuEntry* entry = find(id);
  if (!entry) return no_item(id);
  if (!entry->checked) return Error{not_a_check_item_error(id)};
  entry->checked = checked;
  return {};
}

bool TrayMenu::accept_click(std::string_view id) {
  TrayMenuEntry* entry = find(id);
  if (!entry || !entry->enabled) return false;
  // The outer test is for a check item, the inner value is its mark. Disabled items have returned
  // above, so their mark stays.
  if (entry->checked) entry->checked = !*entry->checked;
  return true;
}

}  // namespace varno::shell
