#pragma once

#include <string>
#include <string_view>

#include "shell/pages/page_retries.h"

namespace varno::shell {

// What the window shows in place of a page it could not show.
struct FailurePage {
  PageProblem problem = PageProblem::unreachable;
  std::string_view app_name;  // "Varno"
  std::string_view reason;    // the small print: why, in the engine's or the system's words; may be empty
  std::string_view address;   // the page's address, which the button loads again
};

// The longest reason shown, in bytes; a longer one is cut at a character's start.
inline constexpr std::size_t kLongestReason = 300;

// A document of its own, in the local pages' colours and type (the design tokens of their compiled-in sheet),
// with a heading, a line for the unreachable address, the reason in small print and a button that loads the
// address again. Its policy allows those tokens, its own style and button script and nothing else: no other
// script, no request, no form. Lengths follow the text size.
std::string failure_page_html(const FailurePage& page);

}  // namespace varno::shell
