/*
 * Gives the desktop the application's own name and icon, by overriding the accessible name on the
 * class of the ATK root and by installing a default icon for GTK's windows.
 */
#include "shell/gtk/application_identity.h"

#include <gtk/gtk.h>

namespace varno::shell::gtk {
namespace {

const gchar* application_name(AtkObject*) { return g_get_application_name(); }

}  // namespace

void name_accessible_application() {
  if (AtkObject* root = atk_get_root()) ATK_OBJECT_GET_CLASS(root)->get_name = application_name;
}

void set_default_window_icon(const std::optional<context::RgbaImage>& icon) {
  if (!icon || icon->width == 0 || icon->height == 0) return;
  // g_bytes_new copies the pixels, so the pixbuf does not depend on `icon` after the return. An
  // image 16 pixels wide has rows of 64 bytes.
  GBytes* pixels = g_bytes_new(icon->rgba.data(), icon->rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                                static_cast<int>(icon->height), static_cast<int>(icon->width * 4));
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(pixels);
}

}  // namespace varno::shell::gtk
