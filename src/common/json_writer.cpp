/*
 * Appends JSON strings and doubles to text the caller owns. append_string checks the whole text
 * first, then alternates between copying a plain run and writing one escape. string_size applies
 * the same two escape helpers without writing, so both functions must change together.
 */
#include "common/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/utf8.h"

namespace varno::json {
namespace {

// Without the unsigned cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and
// would be escaped.
bool needs_escape(char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; }

// The two-character escape of a character that has one; empty for the other control characters, which
// are written as \u00XX.
std::string_view short_escape(char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return {};
  }
}

constexpr std::size_t kLongEscapeSize = 6;  // \u00XX

}  // namespace

bool append_string(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) return false;
  out += '"';
  while (!text.empty()) {
    const auto plain = static_cast<std::size_t>(std::find_if(text.begin(), text.end(), needs_escape) - text.begin());
    if (plain > 0) out.append(text.substr(0, plain));
    if (plain == text.size()) break;
    const char c = text[plain];
    text.remove_prefix(plain + 1);
    if (const auto escape = short_escape(c); !escape.empty()) {
      out += escape;
    } else {
      char escape_text[8];
      std::snprintf(escape_text, sizeof escape_text, "\\u%04x", static_cast<unsigned>(c));
      out += escape_text;
    }
  }
  out += '"';
  return true;
}

std::size_t string_size(std::string_view text) {
  std::size_t size = 2;  // the quotation marks
  for (const char c : text) {
    if (!needs_escape(c)) {
      ++size;
    } else {
      const auto escape = short_escape(c);
      size += escape.empty() ? kLongEscapeSize : escape.size();
    }
  }
  return size;
}

void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[32];
  const char* end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  const std::string_view text(buffer, end - buffer);
  out += text;
  // to_chars writes 1.0 as "1", which gains ".0"; 1e300 comes out as "1e+300" and stays as it is.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

}  // namespace varno::json
