#pragma once

#include <ostream>

#include "preferences/preferences.h"

namespace varno::preferences {

// Readable failure output: a record as its JSON form.
inline void PrintTo(const Preferences& preferences, std::ostream* out) {
  std::string text;
  serialize_preferences(preferences, text);
  *out << text;
}

}  // namespace varno::preferences
