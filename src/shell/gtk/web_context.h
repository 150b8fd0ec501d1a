#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

namespace varno::shell::gtk {

// The web context the program's webviews share: its website data under `data_folder`, its cache under
// `cache_folder`, the web processes' memory measured every 300 s. The caller owns it.
WebKitWebContext* new_web_context(const std::filesystem::path& data_folder, const std::filesystem::path& cache_folder);

// The app scheme, answered by `serve`, secure and CORS-enabled like https.
void register_app_scheme(WebKitWebContext* context, WebKitURISchemeRequestCallback serve, gpointer data);

// The context's cookie manager with its cookies kept in the SQLite file `file`. Opening it starts the network
// process.
WebKitCookieManager* open_cookie_file(WebKitWebContext* context, const std::filesystem::path& file);

}  // namespace varno::shell::gtk
