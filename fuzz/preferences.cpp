// preferences.json and its records: what the reader accepts, written by the program's own writer, reads
// back the same.

#include "fuzz/fuzz_support.h"
#include "preferences/preferences.h"

using varno::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = varno::fuzz::as_text(data, size);

  // The same bytes are tried twice, as a single record here and as a whole file of accounts below;
  // a refusal by one reader does not keep the other from running.
  if (const auto record = varno::preferences::read_preferences_record(text)) {
    std::string written;
    varno::preferences::serialize_preferences(*record, written);
    const auto again = varno::preferences::read_preferences_record(written);
    require(again.ok(), "a written record reads back");
    require(*again == *record, "a record reads back the same");
  }

  // Made once and kept for later inputs; write() truncates it, so nothing of a longer earlier
  // input remains.
  static varno::fuzz::MemoryFile file(varno::preferences::preferences_file_name);
  file.write(text);
  if (const auto accounts = varno::preferences::load_preferences(file.folder())) {
    // Unlike the single record's writer, this one can report a failure, so its result is checked
    // before it is written.
    const auto written = varno::preferences::serialize_preferences_map(*accounts);
    require(written.has_value(), "the ids of a loaded file can be written");
    file.write(*written);
    const auto again = varno::preferences::load_preferences(file.folder());
    require(again.ok(), "a written file loads");
    require(*again == *accounts, "a file loads back the same");
  }
  return 0;
}
