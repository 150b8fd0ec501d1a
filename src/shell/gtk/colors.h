#pragma once

#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "shell/window.h"

namespace varno::shell::gtk {

// A colour as CSS and as GTK take it.
inline std::string css_color(const Rgba& color) {
  char text[48];
  std::snprintf(text, sizeof text, "rgba(%u,%u,%u,%.3f)", color.red, color.green, color.blue, color.alpha / 255.0);
  return text;
}

inline GdkRGBA gdk_color(const Rgba& color) {
  return GdkRGBA{color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0};
}

}  // namespace varno::shell::gtk
