/*
 * Turns a request's headers into the lines to send, refusing the whole request at the first
 * malformed one, and builds a reply's head from received lines. The reader takes one line at a
 * time: a status line starts the head afresh, header lines add to it, and a blank line completes
 * it when the status is final.
 */
#include "shell/http/reply_head.h"

#include <algorithm>
#include <charconv>

namespace varno::shell::http {
namespace {

bool valid_name(std::string_view name) {
  return !name.empty() && std::ranges::none_of(name, [](unsigned char c) { return c <= ' ' || c == ':' || c == 0x7f; });
}

bool valid_value(std::string_view value) {
  // The length 3 keeps the NUL in the set; without it the literal would end before it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

Result<std::vector<std::string>> request_header_lines(const std::vector<HttpHeader>& headers) {
  std::vector<std::string> lines;
  const bool own_accept =
      std::ranges::any_of(headers, [](const HttpHeader& h) { return same_header_name(h.name, "Accept"); });
  if (!own_accept) lines.emplace_back("Accept: */*");
  for (const auto& header : headers) {
    if (!valid_name(header.name) || !valid_value(header.value))
      return Error{"Refused to send a malformed header \"" + header.name + "\""};
    // The transport reads "Name:" alone as "drop this header"; "Name;" sends it with an empty value.
    lines.push_back(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  return lines;
}

bool ReplyHeadReader::take_line(std::string_view line) {
  if (complete_) return false;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    head_ = HttpReplyHead{};
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      // "HTTP/2 200" gives 200, with or without a reason after it.
      const auto code = line.substr(space + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), head_.status);
    }
    return false;
  }
  if (line.empty()) {
    // The end of a head: the final one unless it was an interim reply.
    complete_ = head_.status >= 200;
    return complete_;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !head_.headers.empty()) {
    // An obsolete folded line continues the previous value.
    auto& value = head_.headers.back().value;
    // One space replaces the fold: "a" continued by "\t b" becomes "a b".
    value += ' ';
    value += trim(line);
    return false;
  }
  const auto colon = line.find(':');
  // A line without a colon is skipped and does not fail the head.
  if (colon == std::string_view::npos) return false;
  head_.headers.push_back({std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
  return false;
}

}  // namespace varno::shell::http
