// The machine policy file: any content is read without a crash, and the reader never fails.

#include "fuzz/fuzz_support.h"
#include "preferences/machine_policies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static varno::fuzz::MemoryFile file("policies.json");
  file.write(varno::fuzz::as_text(data, size));
  (void)varno::preferences::read_machine_policies(file.path());
  return 0;
}
