/*
 * Filters locale names down to languages with a dictionary, keeping their order and asking
 * has_dictionary last, so a skipped name costs no probe.
 */
#include "shell/spelling/spelling.h"

#include <algorithm>

namespace varno::shell {

std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names,
                                            const std::function<bool(std::string_view language)>& has_dictionary) {
  std::vector<std::string> chosen;
  for (const std::string& name : locale_names) {
    // Cuts at the first dot or at sign, so "de_DE.UTF-8" and "de_DE@euro" both become "de_DE"; a
    // name with neither stays whole.
    std::string language = name.substr(0, name.find_first_of(".@"));
    if (language.empty() || language == "C" || language == "POSIX") continue;
    if (std::find(chosen.begin(), chosen.end(), language) != chosen.end()) continue;
    // "de" after "de_DE" would check the same words twice.
    const bool covered = std::any_of(chosen.begin(), chosen.end(),
                                     [&](const std::string& taken) { return taken.starts_with(language + "_"); });
    if (covered) continue;
    if (has_dictionary(language)) chosen.push_back(std::move(language));
  }
  if (chosen.empty()) chosen.push_back("en_US");
  return chosen;
}

}  // namespace varno::shell
