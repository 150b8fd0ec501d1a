/*
 * Tests the icon platform with icon files built in memory, so that the size, colour and alpha of
 * each image are known. A solid colour is encoded as a PNG, wrapped with others in an icon file,
 * loaded at a requested size and read back as a colour bitmap and a mask. Colours go in as red,
 * green, blue and come back as blue, green, red, so the expected bytes look swapped. The last test
 * reads the program's embedded icon instead.
 */
#include "shell/icon/pixbuf_icon_platform.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <string>

#include "context/embedded_images.h"

namespace varno::shell {
namespace {

using Bytes = std::vector<std::uint8_t>;
using context::IconBitmap;

struct Rgba {
  std::uint8_t r, g, b, a;
};

// A PNG of one colour; the left half transparent when `half_transparent`.
Bytes png(int width, int height, Rgba colour, bool has_alpha = true, bool half_transparent = false) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, has_alpha, 8, width, height);
  // The fill colour is packed with red in the highest byte and alpha in the lowest; a pixbuf
  // without alpha ignores the alpha byte.
  gdk_pixbuf_fill(pixbuf, (guint32{colour.r} << 24) | (guint32{colour.g} << 16) | (guint32{colour.b} << 8) | colour.a);
  if (half_transparent) {
    guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < height; ++y) {
      // Needs `has_alpha`: the step of 4 and the offset 3 hold only for four-channel pixels. Rows
      // may be padded, so they are found by the row stride. Only alpha is cleared; the colour
      // stays beneath it.
      for (int x = 0; x < width / 2; ++x) pixels[y * gdk_pixbuf_get_rowstride(pixbuf) + x * 4 + 3] = 0;
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  // The first null declines error details, the second ends the empty list of encoder options.
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
  // The encoder's buffer belongs to the caller, so its bytes are copied before it is freed.
  Bytes out(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

// Appends the lowest `bytes` bytes of `value`, least significant first: 22 in 4 bytes becomes 22,
// 0, 0, 0. `bytes` must not exceed 4, the width of the value.
void put_le(Bytes& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// An icon file whose entries hold the given images.
Bytes icon_file(const std::vector<std::pair<int, Bytes>>& images) {
  Bytes out;
  put_le(out, 0, 2);
  put_le(out, 1, 2);
  put_le(out, static_cast<std::uint32_t>(images.size()), 2);
  // Image data starts after the 6-byte header and one 16-byte entry per image: at 22 for one
  // image, at 54 for three.
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (const auto& [side, data] : images) {
    // A side is stored in one byte, which cannot hold 256; the format writes 0 for it.
    out.push_back(static_cast<std::uint8_t>(side >= 256 ? 0 : side));
    out.push_back(static_cast<std::uint8_t>(side >= 256 ? 0 : side));
    put_le(out, 0, 2);
    put_le(out, 1, 2);
    put_le(out, 32, 2);
    put_le(out, static_cast<std::uint32_t>(data.size()), 4);
    put_le(out, offset, 4);
    // The offsets assume that the images follow in entry order without gaps, as the loop below
    // appends them.
    offset += static_cast<std::uint32_t>(data.size());
  }
  for (const auto& image : images) out.insert(out.end(), image.second.begin(), image.second.end());
  return out;
}

// The pixel in the middle, as the bitmap reader gives it: blue, green, red, fourth byte.
Bytes centre_pixel(const Bytes& bitmap, int width, int height) {
  // For 16 x 16 this is (8 * 16 + 8) * 4 = 544. The cast comes first so that the product is
  // computed as std::size_t.
  const std::size_t at = (static_cast<std::size_t>(height / 2) * width + width / 2) * 4;
  return Bytes(bitmap.begin() + at, bitmap.begin() + at + 4);
}

TEST(PixbufIconPlatform, PicksTheExactSizeElseTheSmallestLargerElseTheLargest) {
  // The entries are deliberately not in order of size, so taking the first one that is large
  // enough would fail: 20 x 20 must give 32, though 48 comes earlier.
  const Bytes file = icon_file({{16, png(16, 16, {255, 0, 0, 255})},
                                {48, png(48, 48, {0, 0, 255, 255})},
                                {32, png(32, 32, {0, 255, 0, 255})}});
  const PixbufIconPlatform platform(file);
  const Bytes red{0, 0, 255, 255}, green{0, 255, 0, 255}, blue{255, 0, 0, 255};
  const struct {
    int width, height;
    Bytes colour;
  } cases[] = {{16, 16, red},  {32, 32, green}, {48, 48, blue}, {8, 8, red},    {20, 20, green},
               {33, 33, blue}, {64, 64, blue},  {16, 40, blue}, {40, 16, blue}, {17, 16, green}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    const auto icon = platform.load_program_icon(c.width, c.height);
    // ASSERT leaves the test here, so an empty result is never dereferenced below.
    ASSERT_TRUE(icon);
    EXPECT_TRUE(icon->has_colour_bitmap());
    const auto colour = icon->read_bitmap(IconBitmap::colour, c.width, c.height);
    ASSERT_TRUE(colour);
    ASSERT_EQ(colour->size(), std::size_t(c.width) * c.height * 4);
    EXPECT_EQ(centre_pixel(*colour, c.width, c.height), c.colour);
  }
}

TEST(PixbufIconPlatform, GivesAMaskThatIsBlackWhereTheImageShows) {
  const Bytes file = icon_file({{4, png(4, 4, {10, 20, 30, 255}, true, true)}});
  // The platform is a temporary that ends with this statement; the icon must stay usable without
  // it.
  const auto icon = PixbufIconPlatform(file).load_program_icon(4, 4);
  ASSERT_TRUE(icon);
  const auto colour = icon->read_bitmap(IconBitmap::colour, 4, 4);
  const auto mask = icon->read_bitmap(IconBitmap::mask, 4, 4);
  ASSERT_TRUE(colour && mask);
  for (std::size_t pixel = 0; pixel < 16; ++pixel) {
    // Columns 0 and 1 are the transparent half of the 4-pixel rows. Their colour must survive with
    // alpha 0, neither cleared nor premultiplied.
    const bool shown = pixel % 4 >= 2;
    EXPECT_EQ(Bytes(colour->begin() + pixel * 4, colour->begin() + pixel * 4 + 4),
              (Bytes{30, 20, 10, std::uint8_t(shown ? 255 : 0)}))
        << pixel;
    EXPECT_EQ((*mask)[pixel * 4], shown ? 0 : 255) << pixel;
  }
}

// With every fourth byte zero, the colour bitmap alone would look fully transparent; the black
// mask is what tells that the image is opaque.
TEST(PixbufIconPlatform, GivesAnImageWithoutAlphaZeroFourthBytesAndAnAllBlackMask) {
  const Bytes file = icon_file({{8, png(8, 8, {1, 2, 3, 255}, false)}});
  const auto icon = PixbufIconPlatform(file).load_program_icon(8, 8);
  ASSERT_TRUE(icon);
  const auto colour = icon->read_bitmap(IconBitmap::colour, 8, 8);
  const auto mask = icon->read_bitmap(IconBitmap::mask, 8, 8);
  ASSERT_TRUE(colour && mask);
  for (std::size_t i = 0; i < colour->size(); i += 4) {
    EXPECT_EQ(Bytes(colour->begin() + i, colour->begin() + i + 4), (Bytes{3, 2, 1, 0}));
    EXPECT_EQ((*mask)[i], 0);
  }
}

TEST(PixbufIconPlatform, ReadsBitmapsOnlyAtTheLoadedSize) {
  const Bytes file = icon_file({{16, png(16, 16, {255, 0, 0, 255})}});
  const auto icon = PixbufIconPlatform(file).load_program_icon(16, 16);
  ASSERT_TRUE(icon);
  EXPECT_FALSE(icon->read_bitmap(IconBitmap::colour, 16, 15));
  EXPECT_FALSE(icon->read_bitmap(IconBitmap::mask, 32, 32));
}

TEST(PixbufIconPlatform, LoadsNothingFromAMissingOrMalformedIconFile) {
  const Bytes good = icon_file({{16, png(16, 16, {255, 0, 0, 255})}});
  // The entry still announces the full length, so its image now runs 10 bytes past the end.
  Bytes truncated(good.begin(), good.end() - 10);
  Bytes bad_offset = good;
  // Bytes 18 to 21 hold the offset, lowest first, so this changes its highest byte.
  bad_offset[21] = 0xFF;  // offset of the first image far beyond the end
  Bytes wrong_type = good;
  // Low byte of the type field, which icon_file sets to 1.
  wrong_type[2] = 2;
  Bytes not_png = good;
  not_png[22] = 'X';  // first byte of the image
  const Bytes no_entries = icon_file({});
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {{"empty", {}}, {"truncated", truncated}, {"offset out of range", bad_offset},
               {"not an icon file", wrong_type}, {"image not a PNG", not_png}, {"no images", no_entries}};
  for (const auto& c : cases) EXPECT_FALSE(PixbufIconPlatform(c.file).load_program_icon(16, 16)) << c.what;
  // The undamaged file loads, so the refusals above come from the damage alone.
  EXPECT_TRUE(PixbufIconPlatform(good).load_program_icon(16, 16));
  EXPECT_FALSE(PixbufIconPlatform(good).load_program_icon(0, 16));
  EXPECT_FALSE(PixbufIconPlatform(good).load_program_icon(16, -1));
}

TEST(PixbufIconPlatform, ReadsEveryImageOfTheProgramsIconAtItsOwnSize) {
  const PixbufIconPlatform platform(context::app_icon_ico());
  EXPECT_EQ(platform.icon_metric_width(), 32);
  EXPECT_EQ(platform.icon_metric_height(), 32);
  for (int side : {16, 24, 32, 48, 64, 256}) {
    const auto icon = platform.load_program_icon(side, side);
    ASSERT_TRUE(icon) << side;
    const auto colour = icon->read_bitmap(IconBitmap::colour, side, side);
    ASSERT_TRUE(colour) << side;
    // Byte 3 is the alpha of the first pixel, which lies in a corner.
    EXPECT_EQ((*colour)[3], 0) << side << ": corner outside the rounded square";
    EXPECT_EQ(centre_pixel(*colour, side, side)[3], 255) << side;
  }
}

}  // namespace
}  // namespace varno::shell
