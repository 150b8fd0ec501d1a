#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "context/rgba_image.h"

namespace varno::shell {

// A PNG stream as 8-bit RGBA pixels, rows top to bottom, no padding; nothing when it does not decode.
std::optional<context::RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png);

}  // namespace varno::shell
