#pragma once

#include <string_view>

namespace varno::shell {

// Whether an answer's Content-Encoding (its values joined by ", ") names a coding that the engine decodes before
// the download sees the bytes, so that the length the answer announced is not that of the bytes received.
// "identity", in any case, is no coding; an empty value names none.
bool names_a_coding(std::string_view content_encoding);

}  // namespace varno::shell
