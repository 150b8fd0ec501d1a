#pragma once

#include <optional>

#include "context/icon_platform.h"
#include "context/rgba_image.h"

namespace varno::context {

// The default window icon: the program's icon resource read over `platform` at the system's icon size and
// turned into RGBA. Nothing, silently, when any step fails.
std::optional<RgbaImage> load_default_window_icon(const IconPlatform& platform);

}  // namespace varno::context
