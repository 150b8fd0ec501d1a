/*
 * Turns on GTK's dark theme preference, either as the default that new settings start from or on
 * the settings already in use.
 */
#include "shell/gtk/dark_theme.h"

#include <gtk/gtk.h>

namespace varno::shell::gtk {

void prefer_dark_theme_from_the_start() {
  auto* settings_class = static_cast<GObjectClass*>(g_type_class_ref(GTK_TYPE_SETTINGS));
  auto* preference = g_object_class_find_property(settings_class, "gtk-application-prefer-dark-theme");
  // Where the property is absent or not a boolean, the default stays as it was.
  if (preference && preference->value_type == G_TYPE_BOOLEAN) G_PARAM_SPEC_BOOLEAN(preference)->default_value = TRUE;
  g_type_class_unref(settings_class);
}

void prefer_dark_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean dark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  if (!dark) g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
}

}  // namespace varno::shell::gtk
