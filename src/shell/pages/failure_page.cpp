#include "shell/pages/failure_page.h"

#include <algorithm>
#include <iterator>

#include "common/markup.h"
#include "common/utf8.h"
#include "context/assets.h"

namespace varno::shell {
namespace {

// The page's own layout over the local pages' design tokens. Sizes are in rem, so the page follows the
// desktop's text size as well as the window's.
constexpr std::string_view kStyle = R"(
body {
  display: flex;
  align-items: center;
  justify-content: center;
  min-height: 100vh;
  margin: 0;
}
main {
  max-width: 34rem;
  padding: 2.25rem;
}
h1 {
  margin: 0;
  font-size: 2.25rem;
  font-weight: 650;
  letter-spacing: -0.05rem;
  line-height: 1.12;
}
p {
  margin: 1.1rem 0 0;
  color: #c0c0c0;
  font-size: 0.9rem;
  line-height: 1.65;
}
.reason {
  margin-top: 0.5rem;
  color: var(--muted);
  font-size: 0.8rem;
  overflow-wrap: anywhere;
}
button {
  min-height: 2.9rem;
  margin-top: 1.75rem;
  padding: 0 1.4rem;
  border: 1px solid #ebebeb;
  border-radius: 0.75rem;
  background: #ebebeb;
  color: #141414;
  font-family: inherit;
  font-size: 0.85rem;
  font-weight: 600;
  cursor: pointer;
}
button:focus-visible {
  outline: 3px solid var(--mint);
  outline-offset: 5px;
}
)";

// The document has no origin of its own (it is loaded without a base), so the button leaves it for the
// address rather than reloading it.
constexpr std::string_view kScript = R"(
document.getElementById("again").addEventListener("click", (event) => {
  location.replace(event.currentTarget.dataset.address);
});
)";

// SHA-256 of the tokens, kStyle and kScript, as the policy names them (the unit test checks them).
constexpr std::string_view kTokensHash = "sha256-YEkGeVasg+DQrDu5KwB+reYUBR/fbfnsKOeWcH106XI=";
constexpr std::string_view kStyleHash = "sha256-dzZ6DOVLf25szwEku72oA5RhiiJfQLcKTfyKxA2cchU=";
constexpr std::string_view kScriptHash = "sha256-XmgerONpaGOz2jbIxuF80MRGLj2GEzBwGtfboBXVQ5U=";

// Everything the page shows may also stand in an attribute.
std::string escaped(std::string_view text) { return escape_markup(text, MarkupPlace::attribute); }

struct Texts {
  std::string heading;
  std::string line;  // may be empty
  std::string button;
};

Texts texts_for(PageProblem problem, std::string_view app) {
  const std::string name(app);
  switch (problem) {
    case PageProblem::unreachable:
      return {"Can't reach " + name, "Check your connection. " + name + " will try again by itself.", "Try again"};
    case PageProblem::untrusted: return {"Can't reach " + name, "Check your connection.", "Try again"};
    case PageProblem::stopped: return {name + " stopped showing this page", "", "Reload"};
  }
  return {};
}

// The local pages' design tokens: the :root rule of the compiled-in onboarding.css, taken alone because the
// rest of that sheet is the local pages' pixel-sized layout. Its line ends are folded to LF as the HTML parser
// reads a style element, which is what its hash is taken of. Empty when the sheet has no such rule.
const std::string& local_pages_tokens() {
  static const std::string tokens = [] {
    const auto bytes = context::AssetProvider(context::compiled_page_assets()).lookup_asset("/onboarding.css");
    std::string sheet = "\n";  // so that a rule on the first line starts a line as well
    if (bytes) std::copy_if(bytes->begin(), bytes->end(), std::back_inserter(sheet), [](char c) { return c != '\r'; });
    // The rule starts a line and ends at the first line that is a closing brace.
    const std::size_t opening = sheet.find("\n:root {\n");
    if (opening == std::string::npos) return std::string();
    const std::size_t closing = sheet.find("\n}", opening + 1);
    if (closing == std::string::npos) return std::string();
    return sheet.substr(opening + 1, closing + 1 - opening);
  }();
  return tokens;
}

}  // namespace

std::string failure_page_html(const FailurePage& page) {
  const Texts texts = texts_for(page.problem, page.app_name);
  const std::string reason(cut_at_character(page.reason, kLongestReason));
  std::string html;
  html += "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  html += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src '";
  html += kTokensHash;
  html += "' '";
  html += kStyleHash;
  html += "'; script-src '";
  html += kScriptHash;
  html += "'; base-uri 'none'; form-action 'none'\">\n";
  html += "<meta name=\"color-scheme\" content=\"dark\">\n";
  html += "<title>" + escaped(texts.heading) + "</title>\n";
  html += "<style>" + local_pages_tokens() + "</style>\n";
  html += "<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n<main>\n";
  html += "<h1>" + escaped(texts.heading) + "</h1>\n";
  if (!texts.line.empty()) html += "<p>" + escaped(texts.line) + "</p>\n";
  if (!reason.empty()) html += "<p class=\"reason\">" + escaped(reason) + "</p>\n";
  html += "<button id=\"again\" type=\"button\" data-address=\"" + escaped(page.address) + "\">" +
          escaped(texts.button) + "</button>\n";
  html += "</main>\n<script>" + std::string(kScript) + "</script>\n</body>\n</html>\n";
  return html;
}

}  // namespace varno::shell
