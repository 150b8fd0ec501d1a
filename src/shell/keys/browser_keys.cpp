/*
 * Maps key presses and mouse buttons to browser actions, keeping no state. The modifiers must
 * match exactly, so Ctrl+Alt+R gives nothing, as does every other combination not listed.
 */
#include "shell/keys/browser_keys.h"

namespace varno::shell {

std::optional<BrowserAction> browser_key(const KeyPress& key) {
  const bool plain = !key.control && !key.shift && !key.alt;
  const bool control_only = key.control && !key.shift && !key.alt;
  const bool shift_only = key.shift && !key.control && !key.alt;
  const bool alt_only = key.alt && !key.control && !key.shift;
  // Letters arrive as typed without Shift, lower case; Caps Lock is ignored.
  const bool letter_r = key.key == "r" || key.key == "R";
  if ((key.key == "F5" && plain) || (letter_r && control_only)) return BrowserAction::reload;
  // Control with Shift is spelt out because none of the flags above covers two modifiers together.
  if ((key.key == "F5" && shift_only) || (letter_r && key.control && key.shift && !key.alt))
    return BrowserAction::reload_bypassing_cache;
  if (alt_only && key.key == "Left") return BrowserAction::back;
  if (alt_only && key.key == "Right") return BrowserAction::forward;
  if (control_only && (key.key == "f" || key.key == "F")) return BrowserAction::find;
  if (key.key == "F3" && plain) return BrowserAction::find_next;
  if (key.key == "F3" && shift_only) return BrowserAction::find_previous;
  // Returned whether or not the find bar is open, which can't be told from the key; the caller has
  // to check before acting on it.
  if (key.key == "Escape" && plain) return BrowserAction::close_find;
  if (control_only && (key.key == "p" || key.key == "P")) return BrowserAction::print;
  return std::nullopt;
}

// Any number but 8 and 9 gives nothing.
std::optional<BrowserAction> browser_button(unsigned button) {
  if (button == 8) return BrowserAction::back;
  if (button == 9) return BrowserAction::forward;
  return std::nullopt;
}

}  // namespace varno::shell
