#pragma once

#include <cstdint>
#include <optional>

#include "context/rgba_image.h"

namespace varno::shell {

// `image` scaled to width x height (both at least 1) by averaging the area each new pixel covers, each pixel's
// colour weighed by its alpha so that transparent pixels lend no colour to an edge. Nothing for an empty image
// or when the toolkit cannot make the copy.
std::optional<context::RgbaImage> scale_rgba(const context::RgbaImage& image, std::uint32_t width,
                                             std::uint32_t height);

}  // namespace varno::shell
