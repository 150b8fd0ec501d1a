// The session check's reply: what the reader accepts, written again as an object, reads back the same.

#include "common/json_writer.h"
#include "delivery/service_records.h"
#include "fuzz/fuzz_support.h"

using varno::fuzz::require;

namespace {

// A refusal by the writer stops the run, since it would mean the session reader had accepted a
// text that cannot be written back.
void append_text(std::string& out, std::string_view text) {
  require(varno::json::append_string(out, text), "a text read is UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto session = varno::delivery::read_session(varno::fuzz::as_text(data, size));
  if (!session) return 0;
  std::string written = "{\"user\":{\"id\":";
  append_text(written, session->user.id);
  written += ",\"name\":";
  append_text(written, session->user.name);
  // The flag is written only when true, so the reader must take a missing member for false. Both
  // endings close the user and the object around it.
  written += session->user.mustChangePassword ? ",\"mustChangePassword\":true}}" : "}}";
  const auto again = varno::delivery::read_session(written);
  require(again.ok(), "a written session reads back");
  require(*again == *session, "a session reads back the same");
  return 0;
}
