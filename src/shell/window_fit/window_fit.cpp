/*
 * Computes window sizes and positions with plain integer arithmetic and no toolkit calls, so
 * callers measure chrome and monitors beforehand.
 */
#include "shell/window_fit/window_fit.h"

#include <algorithm>

namespace varno::shell {
namespace {

// Room for the inner area once the chrome is taken; never less than a pixel.
int room(int work_area, int chrome) { return std::max(1, work_area - chrome); }

Size at_most(Size size, Size limit) {
  return {std::min(size.width, limit.width), std::min(size.height, limit.height)};
}

}  // namespace

WindowSizes fit_to_work_area(const WindowSizes& wanted, Size chrome, Size work_area) {
  const Size limit{room(work_area.width, chrome.width), room(work_area.height, chrome.height)};
  WindowSizes fitted{.inner = at_most(wanted.inner, limit)};
  if (wanted.min_inner) {
    fitted.min_inner = at_most(*wanted.min_inner, limit);
    // A minimum above the wanted size wins: inner 300 with minimum 400 opens at 400. Both were
    // capped first, so the result still fits the limit.
    fitted.inner.width = std::max(fitted.inner.width, fitted.min_inner->width);
    fitted.inner.height = std::max(fitted.inner.height, fitted.min_inner->height);
  }
  return fitted;
}

ScreenPoint centred_in(const ScreenArea& work_area, Size outer) {
  // A 1200-pixel window in a 1000-pixel area would get offset -100; zero keeps its corner at the
  // area's edge.
  return {work_area.x + std::max(0, (work_area.width - outer.width) / 2),
          work_area.y + std::max(0, (work_area.height - outer.height) / 2)};
}

bool lies_on(const ScreenArea& window, std::span<const ScreenArea> work_areas) {
  return std::ranges::any_of(work_areas, [&](const ScreenArea& area) {
    // Strict comparisons: rectangles that merely share an edge do not overlap.
    return window.x < area.x + area.width && area.x < window.x + window.width &&
           window.y < area.y + area.height && area.y < window.y + window.height;
  });
}

}  // namespace varno::shell
