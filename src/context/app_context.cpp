/*
 * Turns the embedded JSON into one AppContext. The settings are read into an AppConfig first; the
 * package details and the permission policy are then derived from it, and only after that is it
 * moved into the context. A malformed value ends the build with an exception, so a caller never
 * receives a half-filled context. The plugin settings stay as raw JSON, from which
 * updater_settings later picks its own entry.
 */
#include "context/app_context.h"

#include <array>

#include "context/context_check.h"
#include "context/embedded_context.h"
#include "context/window_icon.h"

namespace varno::context {
namespace {

using nlohmann::json;

// Static storage matters here: the context holds only a span over this array, which must outlive
// the build. The scripts keep this order in the span.
const std::array<std::string_view, 4> kGlobalScripts = {as_text(bridge_js()), as_text(at_sign_in_js()),
                                                        as_text(opener_js()), as_text(updater_js())};

// Null means absent; any other value that is not a string throws, and build_app_context turns that
// into a failed check.
std::optional<std::string> optional_text(const json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

Capability read_capability(const json& data) {
  Capability capability{
      .identifier = data.at("identifier").get<std::string>(),
      .description = data.at("description").get<std::string>(),
      .local = data.at("local").get<bool>(),
      .windows = data.at("windows").get<std::vector<std::string>>(),
      .webviews = data.at("webviews").get<std::vector<std::string>>(),
  };
  // Without this key remote_urls stays unset. Even an empty list sets it, and resolve_policy then
  // refuses the capability.
  if (auto remote = data.find("remote"); remote != data.end())
    capability.remote_urls = remote->get<std::vector<std::string>>();
  // Each text becomes a PermissionIdentifier here, so a malformed reference fails while the
  // capability is read, before any policy is resolved.
  for (const auto& reference : data.at("permissions"))
    capability.permissions.emplace_back(reference.get<std::string>());
  return capability;
}

AppContext build(AssetProvider assets, const IconPlatform& icons) {
  const json app = json::parse(as_text(app_json()));
  // A reference into app, which therefore has to live until the last setting is read.
  const json& security = app.at("security");

  AppConfig config;
  config.product_name = app.at("productName").get<std::string>();
  config.version = app.at("version").get<std::string>();
  config.identifier = app.at("identifier").get<std::string>();
  config.windows = app.at("windows").get<std::vector<std::string>>();
  // Any value but null turns this on, even false.
  config.notification_area_icon = !app.at("notificationAreaIcon").is_null();
  config.global_script = app.at("globalScript").get<bool>();
  config.content_security_policy = security.at("contentSecurityPolicy").get<std::string>();
  config.development_content_security_policy = optional_text(security.at("developmentContentSecurityPolicy"));
  config.extend_page_policies = security.at("extendPagePolicies").get<bool>();
  for (const auto& capability : security.at("capabilities")) config.capabilities.push_back(read_capability(capability));
  config.frontend_folder = app.at("build").at("frontendFolder").get<std::string>();
  config.package_name = app.at("packaging").at("packageName").get<std::string>();
  config.packaging_icons = app.at("packaging").at("icons").get<std::vector<std::string>>();
  for (const auto& [name, settings] : app.at("plugins").items()) config.plugins.emplace(name, settings);

  AppContext context;
  context.assets = std::make_unique<AssetProvider>(std::move(assets));
  context.default_window_icon = load_default_window_icon(icons);

  auto version = parse_semver(config.version);
  check_context(version.has_value(), "the version text is not a semantic version");
  context.package = PackageInfo{
      .name = config.product_name,
      .version = std::move(*version),
      .authors = {},
      .description = {},
      .package_name = config.package_name,
  };

  // Has to come before the move below, since it reads the capabilities from config.
  context.policy = resolve_policy(build_manifests(json::parse(as_text(permissions_json()))), config.capabilities);
  context.config = std::move(config);
  // Asks context.config because config has been moved from by now.
  if (context.config.global_script) context.global_scripts = std::span<const std::string_view>(kGlobalScripts);
  return context;
}

}  // namespace

// Only JSON errors are translated; a ContextCheckFailure thrown by a check passes through with its
// own message and source location.
AppContext build_app_context(AssetProvider assets, const IconPlatform& icons) {
  try {
    return build(std::move(assets), icons);
  } catch (const json::exception& e) {
    // The data is compiled in, so a reading error is a failed check of a built-in value.
    throw ContextCheckFailure(std::string("the compiled-in context data is malformed: ") + e.what(),
                              std::source_location::current());
  }
}

// Runs outside the translation in build_app_context: a missing "updater" entry throws
// std::out_of_range, a missing or mistyped setting a JSON exception.
UpdaterSettings updater_settings(const AppConfig& config) {
  const json& updater = config.plugins.at("updater");
  return UpdaterSettings{
      .pubkey = updater.at("pubkey").get<std::string>(),
      .require_signed_version = updater.at("requireSignedVersion").get<bool>(),
      .install_mode = updater.at("windows").at("installMode").get<std::string>(),
  };
}

}  // namespace varno::context
