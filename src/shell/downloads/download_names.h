#pragma once

// The name a download lands under: no hidden file, nothing that shows another name than it has, short enough
// for the file system.

#include <cstddef>
#include <string>
#include <string_view>

namespace varno::shell {

// The server's or the page's suggested name as a plain file name: its last component (after `/` or `\`), with
// control, format and direction characters and invalid UTF-8 replaced by "_", no dots or spaces at its start,
// no dots or spaces at its end, "download" when nothing is left; shortened at a character boundary, keeping its
// extension, so that its partial file's name fits `longest_name` bytes.
std::string download_file_name(std::string_view suggested, std::size_t longest_name);

// `name` with " (n)" before its extension ("report.pdf", 2 → "report (2).pdf"); 0 gives `name` itself.
std::string numbered_name(std::string_view name, unsigned number);

}  // namespace varno::shell
