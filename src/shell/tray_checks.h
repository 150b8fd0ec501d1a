#pragma once

// What the desktop layer and the fakes both refuse when an icon is built or changed.

#include "shell/result.h"
#include "shell/tray.h"

namespace varno::shell {

// The pixels must be exactly width x height x 4 bytes.
Result<void> check_image(const RgbaImage& image);

// The image as above, and no two menu items with one id.
Result<void> check_tray_attributes(const TrayAttributes& attributes);

}  // namespace varno::shell
