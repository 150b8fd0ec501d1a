#pragma once

namespace varno::shell::gtk {

// The toolkit parses its whole theme when its settings are made and again at every change of the dark
// preference. Asked for before they are made, the dark variant is the one parsed, once.
void prefer_dark_theme_from_the_start();

// Sets the dark preference on the toolkit's settings unless they already hold it, so nothing is parsed again.
void prefer_dark_theme();

}  // namespace varno::shell::gtk
