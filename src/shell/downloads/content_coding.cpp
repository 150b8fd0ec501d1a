#include "shell/downloads/content_coding.h"

#include <algorithm>

namespace varno::shell {

bool names_a_coding(std::string_view content_encoding) {
  auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!content_encoding.empty()) {
    const auto comma = content_encoding.find(',');
    std::string_view coding = content_encoding.substr(0, comma);
    content_encoding = comma == std::string_view::npos ? std::string_view() : content_encoding.substr(comma + 1);
    while (!coding.empty() && is_blank(coding.front())) coding.remove_prefix(1);
    while (!coding.empty() && is_blank(coding.back())) coding.remove_suffix(1);
    const bool identity = coding.size() == 8 && std::equal(coding.begin(), coding.end(), "identity",
                                                            [](char a, char b) { return (a | 0x20) == b; });
    if (!coding.empty() && !identity) return true;
  }
  return false;
}

}  // namespace varno::shell
