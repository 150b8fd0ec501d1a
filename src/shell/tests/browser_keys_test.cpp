/*
 * Pins how key presses and mouse buttons map to browser actions, including the combinations that
 * must give nullopt so that the page keeps them. Keys run through browser_key as one table, and
 * buttons go to browser_button directly.
 */
#include "shell/keys/browser_keys.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace varno::shell {
namespace {

using enum BrowserAction;

// An extra modifier is never ignored: Ctrl+R reloads and Ctrl+Shift+R bypasses the cache, but
// Ctrl+Alt+R gives nullopt. Shift turns F3 into the search backwards, yet leaves Escape without an
// action.
TEST(BrowserKeys, EachKeyAndItsModifiers) {
  const std::vector<std::tuple<KeyPress, std::optional<BrowserAction>>> cases = {
      {{.key = "F5"}, reload},
      {{.key = "r", .control = true}, reload},
      {{.key = "R", .control = true}, reload},  // Caps Lock
      {{.key = "F5", .shift = true}, reload_bypassing_cache},
      {{.key = "r", .control = true, .shift = true}, reload_bypassing_cache},
      {{.key = "Left", .alt = true}, back},
      {{.key = "Right", .alt = true}, forward},
      {{.key = "f", .control = true}, find},
      {{.key = "F3"}, find_next},
      {{.key = "F3", .shift = true}, find_previous},
      {{.key = "Escape"}, close_find},
      {{.key = "p", .control = true}, print},
      // What the page keeps.
      {{.key = "r"}, std::nullopt},
      {{.key = "f"}, std::nullopt},
      {{.key = "Left"}, std::nullopt},
      {{.key = "Left", .control = true}, std::nullopt},
      {{.key = "Left", .control = true, .alt = true}, std::nullopt},
      {{.key = "r", .control = true, .alt = true}, std::nullopt},
      {{.key = "F5", .control = true}, std::nullopt},
      {{.key = "p", .control = true, .shift = true}, std::nullopt},
      {{.key = "f", .control = true, .shift = true}, std::nullopt},
      {{.key = "Escape", .shift = true}, std::nullopt},
      {{.key = "plus", .control = true}, std::nullopt},  // the zoom keys are not these
  };
  // All rows share this one expectation, so a failure prints the key and its modifiers to tell
  // which row broke.
  for (const auto& [key, action] : cases)
    EXPECT_EQ(browser_key(key), action) << key.key << " control " << key.control << " shift " << key.shift
                                        << " alt " << key.alt;
}

TEST(BrowserKeys, TheMouseBackAndForwardButtons) {
  EXPECT_EQ(browser_button(8), back);
  EXPECT_EQ(browser_button(9), forward);
  // Button 10 lies just past the handled pair and must not count as forward.
  for (unsigned other : {1u, 2u, 3u, 10u}) EXPECT_EQ(browser_button(other), std::nullopt) << other;
}

}  // namespace
}  // namespace varno::shell
