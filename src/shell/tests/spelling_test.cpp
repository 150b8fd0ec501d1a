/*
 * Checks how spelling languages are picked from a list of locale names: the names that have a
 * dictionary, in their given order, or en_US when none qualifies. Each table row supplies the
 * names and the dictionaries, and a lambda over the row's set answers whether a dictionary exists.
 */
#include "shell/spelling/spelling.h"

#include <gtest/gtest.h>

#include <set>

namespace varno::shell {
namespace {

struct Case {
  std::vector<std::string> locale_names;
  std::set<std::string_view> dictionaries;
  std::vector<std::string> languages;
};

TEST(Spelling, TheLocaleLanguagesWithADictionaryElseEnglish) {
  // One language is taken once: with dictionaries for both de_DE and de, only de_DE is expected.
  // The name C is passed over even where a dictionary is called that, and en_US comes back even
  // when the set of dictionaries is empty.
  const std::vector<Case> cases = {
      {{"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}, {"de_DE", "de", "en_US"}, {"de_DE"}},
      {{"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}, {"de", "en_US"}, {"de"}},
      {{"fr_FR.UTF-8@euro", "fr_FR", "fr", "en_GB", "en", "C"}, {"fr_FR", "en_GB"}, {"fr_FR", "en_GB"}},
      {{"pt_BR.UTF-8", "pt_BR", "pt", "C"}, {"en_US"}, {"en_US"}},
      {{"C.UTF-8", "C"}, {"C", "en_US"}, {"en_US"}},
      {{"POSIX"}, {}, {"en_US"}},
      {{}, {}, {"en_US"}},
  };
  for (const Case& c : cases) {
    const auto chosen = spelling_languages(c.locale_names, [&](std::string_view l) { return c.dictionaries.contains(l); });
    EXPECT_EQ(chosen, c.languages) << (c.locale_names.empty() ? "no locale" : c.locale_names.front());
  }
}

}  // namespace
}  // namespace varno::shell
