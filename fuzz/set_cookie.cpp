// The Set-Cookie parser: any header value is read without a crash; a cookie it gives has a name, and its
// name and value carry no blanks at either end.

#include "delivery/session_cookie.h"
#include "fuzz/fuzz_support.h"

using varno::fuzz::require;

namespace {

bool trimmed(std::string_view text) {
  return text.empty() || (text.front() != ' ' && text.front() != '\t' && text.back() != ' ' && text.back() != '\t');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto cookie = varno::delivery::parse_set_cookie(varno::fuzz::as_text(data, size));
  if (!cookie) return 0;
  require(!cookie->name.empty(), "a cookie has a name");
  require(trimmed(cookie->name) && trimmed(cookie->value), "name and value are trimmed");
  require(!cookie->domain || !cookie->domain->empty(), "an empty Domain is no Domain");
  return 0;
}
