#pragma once

// The text size of the main and setup windows as a per-account preference: every zoom change is saved for
// the signed-in account, and Ctrl+0 goes back to 100 %.

#include <memory>

#include "shell/application.h"

namespace varno::app {

inline constexpr double kZoomTolerance = 0.001;

// Saves a zoom change of `window` for the current account; a failed save sets the status "Could not save
// text size".
void on_zoom_changed(shell::Application& app, shell::Window& window, double zoom);

// Ctrl+0 and Ctrl+keypad 0 (whatever else is held) reset the zoom to 1.0 before the page sees the key.
bool on_accelerator_key(shell::Window& window, const shell::KeyPress& key);

// Attaches both handlers; a handler that cannot be attached writes its line on standard error.
shell::Result<void> attach_zoom_handlers(shell::Application& app, const std::shared_ptr<shell::Window>& window);

}  // namespace varno::app
