/*
 * Runs one table of texts through escape_markup for both places, so each row shows where the
 * results differ: only in the quotes.
 */
#include "common/markup.h"

#include <gtest/gtest.h>

namespace varno {
namespace {

TEST(EscapeMarkup, TurnsTheMarkupCharactersOfEachPlaceIntoEntitiesAndNothingElse) {
  const struct {
    std::string_view text;
    std::string_view as_text;
    std::string_view as_attribute;
  } cases[] = {
      {"plain text", "plain text", "plain text"},
      {"<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;", "&lt;b&gt;bold&lt;/b&gt;"},
      {"Tom & Jerry", "Tom &amp; Jerry", "Tom &amp; Jerry"},
      {"&amp; stays literal", "&amp;amp; stays literal", "&amp;amp; stays literal"},
      {"\"quoted\" 'text' — 3 > 2 · ok", "\"quoted\" 'text' — 3 &gt; 2 · ok",
       "&quot;quoted&quot; &#39;text&#39; — 3 &gt; 2 · ok"},
      {"", "", ""},
  };
  // The row starting with "&amp;" expects "&amp;amp;", since input counts as plain text. The dash
  // and the middle dot check that characters of several bytes pass unchanged.
  for (const auto& c : cases) {
    EXPECT_EQ(escape_markup(c.text, MarkupPlace::text), c.as_text) << c.text;
    EXPECT_EQ(escape_markup(c.text, MarkupPlace::attribute), c.as_attribute) << c.text;
  }
}

}  // namespace
}  // namespace varno
