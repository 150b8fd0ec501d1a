/*
 * Scales an RGBA image by wrapping its pixels in a pixbuf, letting gdk-pixbuf scale that, and
 * copying the result into a packed image. The source is never modified, and an empty source, a
 * zero target size or a failed allocation gives nothing.
 */
#include "shell/icon/scaled_image.h"

#include <cstring>

#include "shell/icon/pixbuf_png.h"

namespace varno::shell {

std::optional<context::RgbaImage> scale_rgba(const context::RgbaImage& image, std::uint32_t width,
                                             std::uint32_t height) {
  if (image.rgba.empty() || width == 0 || height == 0) return std::nullopt;
  // Read in place: the source outlives the view, and nothing writes through it.
  const PixbufPtr source(gdk_pixbuf_new_from_data(const_cast<std::uint8_t*>(image.rgba.data()), GDK_COLORSPACE_RGB,
                                                  TRUE, 8, static_cast<int>(image.width),
                                                  static_cast<int>(image.height), static_cast<int>(image.width * 4),
                                                  nullptr, nullptr));
  if (!source) return std::nullopt;
  // Bilinear is gdk-pixbuf's box filter when shrinking, and it weighs colour by alpha.
  const PixbufPtr scaled(gdk_pixbuf_scale_simple(source.get(), static_cast<int>(width), static_cast<int>(height),
                                                 GDK_INTERP_BILINEAR));
  if (!scaled) return std::nullopt;
  const int stride = gdk_pixbuf_get_rowstride(scaled.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(scaled.get());
  context::RgbaImage out{.rgba = std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4),
                         .width = width,
                         .height = height};
  // The scaled pixbuf keeps the source's four 8-bit channels, so a row holds `width` * 4 bytes of
  // pixels. It chooses its own stride, which may be longer, so the rows are copied one at a time
  // to leave the padding out.
  for (std::uint32_t y = 0; y < height; ++y) {
    std::memcpy(out.rgba.data() + static_cast<std::size_t>(y) * width * 4,
                pixels + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(width) * 4);
  }
  return out;
}

}  // namespace varno::shell
