/*
 * Tries each of the user's locale names on the context itself, keeps those the engine loads, then
 * sets the final list and switches checking on. SpellCheckingStart puts that work behind a single
 * GLib source, so it runs at most once per object.
 */
#include "shell/spelling/spell_checking.h"

#include <string>
#include <string_view>
#include <vector>

#include "shell/spelling/spelling.h"

namespace varno::shell::gtk {

// The engine keeps only the languages it found a dictionary for.
void check_spelling(WebKitWebContext* context) {
  std::vector<std::string> names;
  for (const char* const* name = g_get_language_names(); *name; ++name) names.emplace_back(*name);
  const auto languages = spelling_languages(names, [context](std::string_view language) {
    const std::string code(language);
    const char* const probe[] = {code.c_str(), nullptr};
    // Each probe overwrites the context's language list, so the full list must be set again once
    // probing ends.
    webkit_web_context_set_spell_checking_languages(context, probe);
    const char* const* loaded = webkit_web_context_get_spell_checking_languages(context);
    return loaded && *loaded;
  });
  std::vector<const char*> codes;
  for (const std::string& language : languages) codes.push_back(language.c_str());
  // The engine reads up to a null pointer; the codes point into languages, which must outlive the
  // call.
  codes.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, codes.data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

SpellCheckingStart::~SpellCheckingStart() {
  if (source_) g_source_remove(source_);
}

void SpellCheckingStart::after(std::chrono::seconds wait) {
  // A pending time-out gives way only to a zero wait: after(5s) then after(0s) moves to the idle,
  // while after(5s) then after(2s) changes nothing.
  if (started_ || (source_ && (on_idle_ || wait.count() > 0))) return;
  if (source_) g_source_remove(source_);
  auto start = [](gpointer data) {
    auto* self = static_cast<SpellCheckingStart*>(data);
    // Returning G_SOURCE_REMOVE destroys the source, so its id is cleared here, or the destructor
    // would remove it a second time.
    self->source_ = 0;
    self->started_ = true;
    check_spelling(self->context_);
    return G_SOURCE_REMOVE;
  };
  on_idle_ = wait.count() == 0;
  source_ = on_idle_ ? g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, start, this, nullptr)
                     : g_timeout_add_seconds(static_cast<guint>(wait.count()), start, this);
}

}  // namespace varno::shell::gtk
