#include "shell/gtk/web_context.h"

#include <string>

#include "shell/app_origin.h"

namespace varno::shell::gtk {
namespace {

// How often a web process measures its own memory against its limits.
constexpr double kMemoryPollSeconds = 300;

}  // namespace

WebKitWebContext* new_web_context(const std::filesystem::path& data_folder,
                                  const std::filesystem::path& cache_folder) {
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_folder.c_str(), "base-cache-directory", cache_folder.c_str(), nullptr);
  // The web process measures its own memory every 30 s by default, the largest wake-up of a hidden program;
  // the desktop's memory pressure, watched by the UI process, still reaches it at once.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                  "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  g_object_unref(manager);
  return context;
}

void register_app_scheme(WebKitWebContext* context, WebKitURISchemeRequestCallback serve, gpointer data) {
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, data, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

WebKitCookieManager* open_cookie_file(WebKitWebContext* context, const std::filesystem::path& file) {
  WebKitCookieManager* manager = webkit_web_context_get_cookie_manager(context);
  webkit_cookie_manager_set_persistent_storage(manager, file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return manager;
}

}  // namespace varno::shell::gtk
