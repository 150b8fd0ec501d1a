#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace varno::context {

enum class IconBitmap { colour, mask };

// The program's icon loaded at one size, with its colour and mask bitmaps; destroying it releases them.
class LoadedIcon {
 public:
  virtual ~LoadedIcon() = default;

  // False for a monochrome icon, which has a mask bitmap only.
  virtual bool has_colour_bitmap() const = 0;

  // The bitmap reader: width x height x 4 bytes, blue, green, red and a fourth byte per pixel, rows from
  // top to bottom; nothing when the bitmap cannot be read at that size. In the mask a pixel whose first
  // byte is 0 is black (opaque); any other value is white (transparent).
  virtual std::optional<std::vector<std::uint8_t>> read_bitmap(IconBitmap bitmap, std::int32_t width,
                                                               std::int32_t height) const = 0;
};

// What reading the default window icon needs of the platform.
class IconPlatform {
 public:
  virtual ~IconPlatform() = default;

  // The system's standard icon size; a broken system may report 0 or less.
  virtual int icon_metric_width() const = 0;
  virtual int icon_metric_height() const = 0;

  // The program's icon resource, the best-fitting image scaled to exactly width x height; nothing when
  // the program has no icon resource or it cannot be loaded.
  virtual std::unique_ptr<LoadedIcon> load_program_icon(std::int32_t width, std::int32_t height) const = 0;
};

}  // namespace varno::context
