/*
 * Looks up reply headers by name, ignoring ASCII case, and reads the body length from them.
 */
#include "shell/http_client.h"

#include <algorithm>
#include <charconv>

namespace varno::shell {

bool same_header_name(std::string_view a, std::string_view b) {
  // Only A to Z are folded, by hand, so the process's locale has no say.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::string> HttpReplyHead::header(std::string_view name) const {
  for (const auto& h : headers)
    if (same_header_name(h.name, name)) return h.value;
  return std::nullopt;
}

std::optional<std::uint64_t> HttpReplyHead::content_length() const {
  const auto value = header("Content-Length");
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
  // The number must fill the whole value: "12" gives 12, while "12, 12", "+12", "12 " and a number
  // over 64 bits give nothing.
  if (error != std::errc{} || end != value->data() + value->size()) return std::nullopt;
  return length;
}

std::vector<std::string> HttpReplyHead::headers_named(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& h : headers)
    if (same_header_name(h.name, name)) values.push_back(h.value);
  return values;
}

}  // namespace varno::shell
