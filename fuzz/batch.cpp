// The event stream's payload: what the reader accepts, written again as objects, reads back the same.

#include "common/json_writer.h"
#include "delivery/service_records.h"
#include "fuzz/fuzz_support.h"

using varno::fuzz::require;

namespace {

// Quoting and escaping are left to the program's own writer, so a refusal here means the reader
// let through a string that cannot be written.
void append_text(std::string& out, std::string_view text) {
  require(varno::json::append_string(out, text), "a text read is UTF-8");
}

// An absent member is left out altogether, which keeps absent and empty apart: an empty body goes
// out as ,"body":"" and has to come back as an empty string. The leading comma relies on another
// member standing before it, and the key is written unescaped.
void append_optional(std::string& out, std::string_view key, const std::optional<std::string>& text) {
  if (!text) return;
  out += ",\"";
  out += key;
  out += "\":";
  append_text(out, *text);
}

std::string write_batch(const varno::delivery::Batch& batch) {
  std::string out = "{\"audience\":";
  append_text(out, batch.audience);
  if (batch.unreadCount) out += ",\"unreadCount\":" + std::to_string(*batch.unreadCount);
  out += ",\"notifications\":[";
  for (const auto& notification : batch.notifications) {
    // The opening bracket is the last character only before the first notification; after that it
    // is a '}', so commas fall between elements.
    if (out.back() != '[') out += ',';
    out += "{\"id\":";
    append_text(out, notification.id);
    out += ",\"title\":";
    append_text(out, notification.title);
    append_optional(out, "body", notification.body);
    append_optional(out, "href", notification.href);
    out += '}';
  }
  out += "]}";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto batch = varno::delivery::read_batch(varno::fuzz::as_text(data, size));
  if (!batch) return 0;
  const auto again = varno::delivery::read_batch(write_batch(*batch));
  require(again.ok(), "a written batch reads back");
  require(*again == *batch, "a batch reads back the same");
  return 0;
}
