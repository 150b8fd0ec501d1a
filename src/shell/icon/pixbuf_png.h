#pragma once

// PNG decoding with gdk-pixbuf, shared by the icon layer's sources. Not for program modules.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <memory>
#include <span>

namespace varno::shell {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, ObjectUnref>;

// Only PNG streams are read; anything else gives nothing.
PixbufPtr decode_png(std::span<const std::uint8_t> image);

}  // namespace varno::shell
