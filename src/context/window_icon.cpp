/*
 * Turns the program's icon into an RGBA image through the given platform. The size is settled
 * first, then the colour bitmap is read, alpha is taken from the mask if the bitmap has none, and
 * red and blue are swapped last. Any failed step returns nothing.
 */
#include "context/window_icon.h"

#include <algorithm>
#include <cstddef>
#include <utility>


namespace varno::context {
namespace {

constexpr int kFallbackIconSize = 32;

std::int32_t icon_size(int metric) { return metric > 0 ? metric : kFallbackIconSize; }

bool has_alpha(const std::vector<std::uint8_t>& pixels) {
  for (std::size_t i = 3; i < pixels.size(); i += 4) {
    if (pixels[i] != 0) return true;
  }
  return false;
}

}  // namespace

std::optional<RgbaImage> load_default_window_icon(const IconPlatform& platform) {
  const std::int32_t width = icon_size(platform.icon_metric_width());
  const std::int32_t height = icon_size(platform.icon_metric_height());
  // Widened before multiplying, so the product is not computed in 32 bits.
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;

  const std::unique_ptr<LoadedIcon> icon = platform.load_program_icon(width, height);
  if (!icon || !icon->has_colour_bitmap()) return std::nullopt;

  std::optional<std::vector<std::uint8_t>> pixels = icon->read_bitmap(IconBitmap::colour, width, height);
  // An exact size is required because the loops below index by it without further checks.
  if (!pixels || pixels->size() != size) return std::nullopt;

  // Without any alpha the image is opaque where its mask is black.
  if (!has_alpha(*pixels)) {
    const std::optional<std::vector<std::uint8_t>> mask = icon->read_bitmap(IconBitmap::mask, width, height);
    if (!mask || mask->size() != size) return std::nullopt;
    // Reads only the first byte of each mask pixel: 0 gives alpha 255, anything else gives 0.
    for (std::size_t i = 0; i < size; i += 4) (*pixels)[i + 3] = (*mask)[i] == 0 ? 255 : 0;
  }

  // Blue, green, red, alpha becomes red, green, blue, alpha.
  for (std::size_t i = 0; i < size; i += 4) std::swap((*pixels)[i], (*pixels)[i + 2]);

  return RgbaImage{std::move(*pixels), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

}  // namespace varno::context
