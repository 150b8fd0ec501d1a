#pragma once

#include <string_view>

namespace varno::shell {

// Whether the engine decodes an answer with this Content-Encoding (its values joined by ", ") before the download
// sees the bytes, so that the length the answer announced is not that of the bytes received. Its HTTP library
// decodes only a list of its own codings, "gzip", "x-gzip", "deflate" and "br", written in lower case (blanks
// and empty items aside); a list that names any other coding, "identity" too, or none at all reaches the
// download as it was sent.
bool engine_decodes(std::string_view content_encoding);

}  // namespace varno::shell
