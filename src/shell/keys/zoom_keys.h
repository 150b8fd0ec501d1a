#pragma once

#include <optional>

#include "shell/window.h"

namespace varno::shell {

enum class ZoomStep { in, out };

// The zoom keys of a window: Ctrl + plus (also "=" and the keypad's plus) and Ctrl + minus.
std::optional<ZoomStep> zoom_key(const KeyPress& key);

// The next level of the fixed ladder from 25 % to 500 %, from any current level; stays at the ends.
double step_zoom(double current, ZoomStep step);

}  // namespace varno::shell
