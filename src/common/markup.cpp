/*
 * Escapes in one pass over the bytes without looking for entities already there, so calling it on
 * its own output turns "&amp;" into "&amp;amp;".
 */
#include "common/markup.h"

namespace varno {

std::string escape_markup(std::string_view text, MarkupPlace place) {
  std::string out;
  out.reserve(text.size());
  const bool quotes = place == MarkupPlace::attribute;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += quotes ? "&quot;" : "\""; break;
      case '\'': out += quotes ? "&#39;" : "'"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace varno
