#pragma once

#include <webkit2/webkit2.h>

namespace varno::shell::gtk {

// Turns the engine's spell checking on in the user's languages that have a dictionary (English when none
// has). Loads the dictionaries: several MiB, kept while the context lives. Main thread.
void check_spelling(WebKitWebContext* context);

}  // namespace varno::shell::gtk
