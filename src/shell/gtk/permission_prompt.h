#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/window.h"

namespace varno::shell::gtk {

// What kind of request the engine made.
PermissionKind permission_kind(WebKitPermissionRequest* request);

// Puts `question` to the user in a dialog of `parent` with "Allow" and "Deny", and answers the request with
// the choice; closing the dialog denies. Returns at once.
void ask_permission(GtkWindow* parent, const std::string& question, WebKitPermissionRequest* request);

}  // namespace varno::shell::gtk
