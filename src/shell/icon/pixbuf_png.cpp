/*
 * Feeds a complete PNG stream to a gdk-pixbuf loader and hands out the decoded image, or null if a
 * step fails.
 */
#include "shell/icon/pixbuf_png.h"

#include <cstring>

namespace varno::shell {

PixbufPtr decode_png(std::span<const std::uint8_t> image) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (image.size() < sizeof kSignature || std::memcmp(image.data(), kSignature, sizeof kSignature) != 0) return {};
  GError* error = nullptr;
  std::unique_ptr<GdkPixbufLoader, ObjectUnref> loader(gdk_pixbuf_loader_new_with_type("png", &error));
  if (!loader) {
    g_clear_error(&error);
    return {};
  }
  const bool written = gdk_pixbuf_loader_write(loader.get(), image.data(), image.size(), &error);
  // Leaves `error` null again, as the close call needs it to be.
  g_clear_error(&error);
  // Closed on every path: the loader warns when it is dropped while still open.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
  g_clear_error(&error);
  if (!written || !closed) return {};
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return {};
  // The loader owns its pixbuf and goes away on return, so the caller gets a reference of its own.
  return PixbufPtr(GDK_PIXBUF(g_object_ref(pixbuf)));
}

}  // namespace varno::shell
