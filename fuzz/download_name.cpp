// The name a download gets from whatever a server or a page suggests: a visible file name of the Downloads
// folder that fits the file system with its partial file's suffix, numbered or not.

#include <initializer_list>

#include "common/utf8.h"
#include "fuzz/fuzz_support.h"
#include "shell/downloads/download_names.h"
#include "shell/downloads/part_files.h"

using varno::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view suggested = varno::fuzz::as_text(data, size);
  for (const std::size_t longest : {255, 143}) {
    const std::string name = varno::shell::download_file_name(suggested, longest);
    require(!name.empty(), "a name is never empty");
    require(name.find_first_of("/\\") == std::string::npos, "a name has no folder part");
    require(name.front() != '.' && name.front() != ' ', "a name starts with no dot or space");
    require(name.back() != '.' && name.back() != ' ', "a name ends with no dot or space");
    require(varno::is_valid_utf8(name), "a name is UTF-8");
    for (const unsigned char byte : name) require(byte >= 0x20 && byte != 0x7F, "a name has no C0 control or DEL");
    for (const std::string_view hidden : {"\xC2\x85", "\xE2\x80\x8E", "\xE2\x80\xAE", "\xE2\x81\xA6", "\xEF\xBB\xBF"})
      require(name.find(hidden) == std::string::npos, "a name has no C1 control or direction mark");
    require(name.size() + varno::shell::kPartNameExtra <= longest, "a name's partial file fits");
    require(varno::shell::numbered_name(name, 9999).size() <= longest, "a numbered name fits");
  }
  return 0;
}
