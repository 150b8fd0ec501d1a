#include "shell/keys/zoom_keys.h"

#include <algorithm>
#include <array>

namespace varno::shell {
namespace {

constexpr std::array kLevels = {0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25,
                                1.5,  1.75, 2.0, 2.5,  3.0,  4.0, 5.0};
// Levels this close to a rung count as on it, so a step never lands on a rung's rounding neighbour.
constexpr double kSlack = 0.001;

}  // namespace

std::optional<ZoomStep> zoom_key(const KeyPress& key) {
  if (!key.control || key.alt) return std::nullopt;
  if (key.key == "plus" || key.key == "equal" || key.key == "KP_Add") return ZoomStep::in;
  if (key.key == "minus" || key.key == "underscore" || key.key == "KP_Subtract") return ZoomStep::out;
  return std::nullopt;
}

double step_zoom(double current, ZoomStep step) {
  if (step == ZoomStep::in) {
    for (double level : kLevels)
      if (level > current + kSlack) return level;
    return std::max(current, kLevels.back());
  }
  for (auto it = kLevels.rbegin(); it != kLevels.rend(); ++it)
    if (*it < current - kSlack) return *it;
  return std::min(current, kLevels.front());
}

}  // namespace varno::shell
