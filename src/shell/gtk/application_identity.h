#pragma once

#include <optional>

#include "context/rgba_image.h"

namespace varno::shell::gtk {

// What the desktop reads of the application beside its windows. After the toolkit has started.

// The root of the accessibility tree stands for the application, and GTK names it after the program name,
// which stays the identifier for the window class. Screen readers and the desktop read the application's
// name there instead.
void name_accessible_application();

// The icon of every window that sets none; nothing when there is no icon.
void set_default_window_icon(const std::optional<context::RgbaImage>& icon);

}  // namespace varno::shell::gtk
