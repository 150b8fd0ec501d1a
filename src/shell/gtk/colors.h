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

// The CSS that gives the window whose widget is named `widget_name` its background.
inline std::string background_css(const std::string& widget_name, const Rgba& background) {
  return "#" + widget_name + " { background-color: " + css_color(background) + "; }\n";
}

// The CSS of that window's frame: its header bar's background and text, and its border.
inline std::string frame_css(const std::string& widget_name, const FrameColors& colors) {
  const std::string window = "#" + widget_name;
  const std::string caption = css_color(colors.caption);
  const std::string text = css_color(colors.caption_text);
  const std::string border = css_color(colors.border);
  return window + " headerbar, " + window + " .titlebar { background: " + caption + "; color: " + text +
         "; border-color: " + border + "; box-shadow: none; }\n" + window + " headerbar .title, " + window +
         " headerbar button { color: " + text + "; }\n" + window + " decoration { border: 1px solid " + border +
         "; }\n";
}

}  // namespace varno::shell::gtk
