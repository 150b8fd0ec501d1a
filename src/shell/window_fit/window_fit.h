#pragma once

#include <optional>
#include <span>

#include "shell/window.h"

namespace varno::shell {

// A rectangle on the screen, in logical pixels.
struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  friend bool operator==(const ScreenArea&, const ScreenArea&) = default;
};

struct ScreenPoint {
  int x = 0;
  int y = 0;

  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// A window's inner size and minimum inner size.
struct WindowSizes {
  Size inner;
  std::optional<Size> min_inner;

  friend bool operator==(const WindowSizes&, const WindowSizes&) = default;
};

// The sizes a window opens with in a work area where its title bar and frame take `chrome`. Each dimension
// that fits is kept; one that does not shrinks so that the whole window fits, the minimum as well.
WindowSizes fit_to_work_area(const WindowSizes& wanted, Size chrome, Size work_area);

// The top-left corner of a window of `outer` size centred in the work area; a window larger than the work
// area keeps its title bar in it.
ScreenPoint centred_in(const ScreenArea& work_area, Size outer);

// Whether some of `window` lies in one of the work areas, so that it can go back there.
bool lies_on(const ScreenArea& window, std::span<const ScreenArea> work_areas);

}  // namespace varno::shell
