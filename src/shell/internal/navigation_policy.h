#pragma once

#include <optional>
#include <string_view>

#include "shell/window.h"

namespace varno::shell {

// What a window's navigation rule is asked before a navigation starts, from what the engine tells then;
// nothing when it goes on unasked for now (see NavigationRule).
std::optional<Navigation> navigation_to_ask(std::string_view url, std::string_view method, bool user_gesture);

}  // namespace varno::shell
