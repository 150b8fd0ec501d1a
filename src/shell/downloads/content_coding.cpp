/*
 * Splits a Content-Encoding value at its commas, trims each item and compares it byte for byte
 * with a fixed table.
 */
#include "shell/downloads/content_coding.h"

#include <algorithm>
#include <array>

namespace varno::shell {

bool engine_decodes(std::string_view content_encoding) {
  static constexpr std::array<std::string_view, 4> kDecoded{"gzip", "x-gzip", "deflate", "br"};
  auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
  bool any = false;
  while (!content_encoding.empty()) {
    const auto comma = content_encoding.find(',');
    std::string_view coding = content_encoding.substr(0, comma);
    // With no comma left the view must be emptied here: npos + 1 wraps to 0, and the same item
    // would come round forever.
    content_encoding = comma == std::string_view::npos ? std::string_view() : content_encoding.substr(comma + 1);
    while (!coding.empty() && is_blank(coding.front())) coding.remove_prefix(1);
    while (!coding.empty() && is_blank(coding.back())) coding.remove_suffix(1);
    if (coding.empty()) continue;
    if (std::find(kDecoded.begin(), kDecoded.end(), coding) == kDecoded.end()) return false;
    any = true;
  }
  return any;
}

}  // namespace varno::shell
