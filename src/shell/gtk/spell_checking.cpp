/*
 * Finds the spell-checking languages by trial: a candidate is set on the context alone and read
 * back, and the languages chosen are then set together before checking is enabled.
 */
#include "shell/gtk/spell_checking.h"

#include <string>
#include <string_view>
#include <vector>

#include "shell/internal/spelling.h"

namespace varno::shell::gtk {

// The engine keeps only the languages it found a dictionary for.
void check_spelling(WebKitWebContext* context) {
  std::vector<std::string> names;
  for (const char* const* name = g_get_language_names(); *name; ++name) names.emplace_back(*name);
  const auto languages = spelling_languages(names, [context](std::string_view language) {
    const std::string code(language);
    const char* const probe[] = {code.c_str(), nullptr};
    webkit_web_context_set_spell_checking_languages(context, probe);
    const char* const* loaded = webkit_web_context_get_spell_checking_languages(context);
    return loaded && *loaded;
  });
  std::vector<const char*> codes;
  for (const std::string& language : languages) codes.push_back(language.c_str());
  codes.push_back(nullptr);
  // Each probe replaced the context's whole list, so the full choice has to be set after the last
  // one. The pointers in `codes` borrow from `languages`.
  webkit_web_context_set_spell_checking_languages(context, codes.data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

}  // namespace varno::shell::gtk
