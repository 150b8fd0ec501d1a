#pragma once

// Plain text put into markup: a page's HTML, a notification body that the server may read as markup.

#include <string>
#include <string_view>

namespace varno {

enum class MarkupPlace {
  text,       // between tags: "&", "<" and ">" become entities
  attribute,  // an attribute's quoted value, or either place: the quotes too
};

std::string escape_markup(std::string_view text, MarkupPlace place);

}  // namespace varno
