/*
 * Reorders RGBA pixels into ARGB bytes and doubles the underscores in menu labels, each into a new
 * buffer.
 */
#include "shell/dbus/wire_format.h"

namespace varno::shell::dbus {

std::vector<std::uint8_t> argb_from_rgba(std::span<const std::uint8_t> rgba) {
  // Rounds down to whole pixels: 10 bytes in give 8 out, and the loop stops before the same two.
  std::vector<std::uint8_t> argb(rgba.size() / 4 * 4);
  for (std::size_t at = 0; at + 4 <= rgba.size(); at += 4) {
    argb[at] = rgba[at + 3];
    argb[at + 1] = rgba[at];
    argb[at + 2] = rgba[at + 1];
    argb[at + 3] = rgba[at + 2];
  }
  return argb;
}

std::string escape_menu_label(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

}  // namespace varno::shell::dbus
