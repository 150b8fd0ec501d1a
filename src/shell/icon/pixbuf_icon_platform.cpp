/*
 * Turns an icon file held in memory into the colour and mask bitmaps of one requested size. The
 * file's directory is checked and read first, one image is chosen from it, and that image is
 * decoded, scaled if need be and split into the two bitmaps. The directory entries are views into
 * the icon file, so nothing is copied before decoding. A failure at any step gives a null icon.
 */
#include "shell/icon/pixbuf_icon_platform.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "shell/icon/pixbuf_png.h"

namespace varno::shell {
namespace {

using context::IconBitmap;
using context::LoadedIcon;

struct IconEntry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> image;
};

// Little-endian: the bytes 0x10 0x01 give 0x0110, or 272. The caller must have checked that the
// range lies within `data`, and `bytes` may be at most 4 to fit the result.
std::uint32_t read_le(std::span<const std::uint8_t> data, std::size_t offset, std::size_t bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < bytes; ++i) value |= std::uint32_t{data[offset + i]} << (8 * i);
  return value;
}

// The directory of an icon file: reserved 0, type 1, count, then 16 bytes per image (width and height
// bytes where 0 means 256, ..., size and offset of the image data). Nothing when it is malformed.
std::optional<std::vector<IconEntry>> icon_entries(std::span<const std::uint8_t> file) {
  constexpr std::size_t kHeader = 6, kEntry = 16;
  if (file.size() < kHeader || read_le(file, 0, 2) != 0 || read_le(file, 2, 2) != 1) return std::nullopt;
  const std::size_t count = read_le(file, 4, 2);
  // Makes the reads in the loop below safe: three images need 6 + 3 * 16 = 54 bytes. An empty
  // directory is refused too, because best_fit needs at least one entry.
  if (count == 0 || file.size() < kHeader + count * kEntry) return std::nullopt;
  std::vector<IconEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kHeader + i * kEntry;
    const std::uint32_t width = file[at] == 0 ? 256 : file[at];
    const std::uint32_t height = file[at + 1] == 0 ? 256 : file[at + 1];
    const std::size_t size = read_le(file, at + 8, 4);
    const std::size_t offset = read_le(file, at + 12, 4);
    // The offset is tested first so that the subtraction cannot wrap around. One image outside the
    // file rejects the whole file, even if another image would have been chosen.
    if (offset > file.size() || size > file.size() - offset) return std::nullopt;
    entries.push_back({width, height, file.subspan(offset, size)});
  }
  return entries;
}

// `entries` must not be empty, and the result refers into it. With images of 16, 32 and 48 pixels
// square, a request for 24 gives the 32 one and a request for 64 gives the 48 one. Between equals
// the earliest entry wins.
const IconEntry& best_fit(const std::vector<IconEntry>& entries, std::uint32_t width, std::uint32_t height) {
  const auto area = [](const IconEntry& e) { return std::uint64_t{e.width} * e.height; };
  const IconEntry* exact = nullptr;
  const IconEntry* larger = nullptr;
  const IconEntry* largest = &entries.front();
  for (const IconEntry& e : entries) {
    if (!exact && e.width == width && e.height == height) exact = &e;
    if (e.width >= width && e.height >= height && (!larger || area(e) < area(*larger))) larger = &e;
    if (area(e) > area(*largest)) largest = &e;
  }
  return exact ? *exact : larger ? *larger : *largest;
}

// The icon's two bitmaps as the system's bitmap reader hands them out: the colour bitmap as blue, green,
// red, alpha (a fourth byte of 0 for an image without alpha), the mask black where the image shows.
class PixbufIcon final : public LoadedIcon {
 public:
  PixbufIcon(std::int32_t width, std::int32_t height, std::vector<std::uint8_t> colour, std::vector<std::uint8_t> mask)
      : width_(width), height_(height), colour_(std::move(colour)), mask_(std::move(mask)) {}

  bool has_colour_bitmap() const override { return true; }

  std::optional<std::vector<std::uint8_t>> read_bitmap(IconBitmap bitmap, std::int32_t width,
                                                       std::int32_t height) const override {
    // The bitmaps exist at one size only; there is no scaling at this point, so another size gives
    // nothing.
    if (width != width_ || height != height_) return std::nullopt;
    return bitmap == IconBitmap::colour ? colour_ : mask_;
  }

 private:
  std::int32_t width_;
  std::int32_t height_;
  std::vector<std::uint8_t> colour_;
  std::vector<std::uint8_t> mask_;
};

std::unique_ptr<LoadedIcon> icon_from_pixbuf(const GdkPixbuf* pixbuf) {
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  // The loop below takes one byte per sample in red, green, blue order, so other pixel layouts are
  // refused before it.
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
      channels != (alpha ? 4 : 3)) {
    return nullptr;
  }
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  // Rows may be padded, so the input advances by the stride while the output rows are packed at
  // four bytes per pixel.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);

  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  std::vector<std::uint8_t> colour(size), mask(size);
  for (int y = 0; y < height; ++y) {
    const guint8* in = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    std::uint8_t* out = colour.data() + static_cast<std::size_t>(y) * width * 4;
    std::uint8_t* out_mask = mask.data() + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x, in += channels, out += 4, out_mask += 4) {
      // Red and blue change places: the pixbuf has red first, the bitmap blue.
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = alpha ? in[3] : 0;
      // Only a fully transparent pixel is white in the mask: alpha 0 gives 255, alpha 1 already
      // gives 0. The mask's fourth byte keeps the 0 it was created with.
      const std::uint8_t shade = alpha && in[3] == 0 ? 255 : 0;
      out_mask[0] = out_mask[1] = out_mask[2] = shade;
    }
  }
  return std::make_unique<PixbufIcon>(width, height, std::move(colour), std::move(mask));
}

}  // namespace

std::unique_ptr<LoadedIcon> PixbufIconPlatform::load_program_icon(std::int32_t width, std::int32_t height) const {
  if (width <= 0 || height <= 0) return nullptr;
  const std::optional<std::vector<IconEntry>> entries = icon_entries(icon_file_);
  if (!entries) return nullptr;
  // `entry` refers into `entries`, which therefore has to stay alive until the image is decoded.
  const IconEntry& entry = best_fit(*entries, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  PixbufPtr pixbuf = decode_png(entry.image);
  if (!pixbuf) return nullptr;
  // Compares the size actually decoded, not the one the directory claims, so a wrong directory
  // entry still ends in the requested size.
  if (gdk_pixbuf_get_width(pixbuf.get()) != width || gdk_pixbuf_get_height(pixbuf.get()) != height) {
    // The scaled copy is made before reset drops the old pixbuf, so the source is still there
    // while it is read.
    pixbuf.reset(gdk_pixbuf_scale_simple(pixbuf.get(), width, height, GDK_INTERP_BILINEAR));
    if (!pixbuf) return nullptr;
  }
  return icon_from_pixbuf(pixbuf.get());
}

}  // namespace varno::shell
