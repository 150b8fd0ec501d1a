// delivered.json: what the reader accepts, written by the program's own writer, reads back the same.

#include "delivery/delivery_history.h"
#include "fuzz/fuzz_support.h"

using varno::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto history = varno::delivery::read_delivered(varno::fuzz::as_text(data, size));
  if (!history) return 0;
  const auto written = varno::delivery::serialize_delivered(*history);
  require(written.has_value(), "the keys of a history read can be written");
  const auto again = varno::delivery::read_delivered(*written);
  require(again.ok(), "a written history reads back");
  require(again->ids() == history->ids(), "a history reads back the same");
  return 0;
}
