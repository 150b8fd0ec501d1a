#pragma once

// The program's one UTF-8 check, so that what the JSON writer accepts is exactly what the reader reads back,
// and its one cut of a text at a character's end.

#include <cstddef>
#include <string_view>

namespace varno {

// The byte length (1 to 4) of the UTF-8 character that starts the text; 0 when the text starts with none:
// an empty text, a stray continuation byte, an overlong form, an encoded surrogate, a code point above
// U+10FFFF or a character cut short.
std::size_t utf8_character_length(std::string_view text);

bool is_valid_utf8(std::string_view text);

// The longest start of `text` that has at most `bytes` bytes and ends where a character ends; it stops before
// the first byte that starts no valid character.
std::string_view cut_at_character(std::string_view text, std::size_t bytes);

}  // namespace varno
