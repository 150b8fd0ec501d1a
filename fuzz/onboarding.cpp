// onboarding.json: what the reader accepts, written by the program's own writer, loads back the same.

#include "fuzz/fuzz_support.h"
#include "onboarding/onboarding.h"

using varno::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One file serves every input of the process, as write() empties it first. The loader is given
  // only the folder, so the file must bear the name it looks for.
  static varno::fuzz::MemoryFile file(varno::onboarding::onboarding_file_name);
  file.write(varno::fuzz::as_text(data, size));
  const auto completed = varno::onboarding::load_onboarding(file.folder());
  if (!completed) return 0;
  const auto written = varno::onboarding::serialize_history(*completed);
  require(written.has_value(), "the ids of a file read can be written");
  // The written form replaces the input in the same file, so the second load sees nothing of the
  // original text.
  file.write(*written);
  const auto again = varno::onboarding::load_onboarding(file.folder());
  require(again.ok(), "a written file loads");
  require(*again == *completed, "a file loads back the same");
  return 0;
}
