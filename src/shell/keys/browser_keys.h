#pragma once

#include <optional>

#include "shell/window.h"

namespace varno::shell {

enum class BrowserAction {
  reload,
  reload_bypassing_cache,
  back,
  forward,
  find,           // opens the find bar, or focuses it
  find_next,      // opens it when closed
  find_previous,  // opens it when closed
  close_find,     // only while the find bar is open
  print,
};

// The browser keys of a window whose page is a web service's: F5 and Ctrl+R reload, Shift+F5 and Ctrl+Shift+R
// reload without the cache, Alt+Left and Alt+Right go through the history, Ctrl+F, F3, Shift+F3 and Escape
// work the find bar, Ctrl+P prints.
std::optional<BrowserAction> browser_key(const KeyPress& key);

// The mouse's back (8) and forward (9) buttons.
std::optional<BrowserAction> browser_button(unsigned button);

}  // namespace varno::shell
