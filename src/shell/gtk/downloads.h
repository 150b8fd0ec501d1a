#pragma once

#include <webkit2/webkit2.h>

#include "shell/window.h"

namespace varno::shell::gtk {

// Saves one download into the user's Downloads folder (the XDG one, else the home folder): written to a
// hidden part file while it runs, then moved to the first name that no file has; a failed one leaves
// nothing. `handler` hears on the main thread how it ended. Main thread.
void save_download(WebKitDownload* download, DownloadHandler handler);

// Whether a main-frame answer that may be shown is to be downloaded instead: one the webview cannot show,
// or one its server sends as an attachment.
bool is_download_answer(WebKitResponsePolicyDecision* decision);

}  // namespace varno::shell::gtk
