#pragma once

// Pieces of the compact JSON that the program's data files are written in.

#include <cstddef>
#include <string>
#include <string_view>

namespace varno::json {

// A JSON string: quotation mark, backslash and control characters escaped, everything else as it is.
// False, with nothing appended, for a text that is not valid UTF-8: the reader would refuse the file.
[[nodiscard]] bool append_string(std::string& out, std::string_view text);

// How many bytes append_string adds for the text (as if it were valid UTF-8), without writing them.
std::size_t string_size(std::string_view text);

// The shortest decimal text that reads back as the same double, always with a fraction or an exponent
// (1.0 gives "1.0"); null for a value that is not finite.
void append_double(std::string& out, double value);

}  // namespace varno::json
