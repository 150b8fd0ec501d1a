/*
 * Decodes a PNG through decode_png, brings it to four channels and copies the rows into a tightly
 * packed image.
 */
#include "shell/icon/png_image.h"

#include <cstring>

#include "shell/icon/pixbuf_png.h"

namespace varno::shell {

std::optional<context::RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png) {
  const PixbufPtr decoded = decode_png(png);
  if (!decoded) return std::nullopt;
  // Always four channels, whatever the stream held.
  const PixbufPtr pixbuf(gdk_pixbuf_add_alpha(decoded.get(), false, 0, 0, 0));
  // The copy below counts four bytes per pixel, which is right only for 8-bit samples.
  if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8) return std::nullopt;
  const int width = gdk_pixbuf_get_width(pixbuf.get());
  const int height = gdk_pixbuf_get_height(pixbuf.get());
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  context::RgbaImage image{.rgba = std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4),
                           .width = static_cast<std::uint32_t>(width),
                           .height = static_cast<std::uint32_t>(height)};
  for (int y = 0; y < height; ++y) {
    // Row by row, because the pixbuf's rows may be padded: with a width of 3, each row gives 12
    // bytes and the next one starts a whole stride further on.
    std::memcpy(image.rgba.data() + static_cast<std::size_t>(y) * width * 4,
                pixels + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(width) * 4);
  }
  return image;
}

}  // namespace varno::shell
