#pragma once

#include <cstdint>
#include <span>

namespace varno::context {

// icons/icon.png: the application image, a 512 x 512 RGBA PNG. Written into the data folder as
// notification-icon.png and decoded for the tray icon.
std::span<const std::uint8_t> app_icon_png();

// icons/icon.ico: the window icon resource, an icon file of six PNG images from 16 to 256 pixels square.
std::span<const std::uint8_t> app_icon_ico();

}  // namespace varno::context
