#pragma once

// The compiled-in description of the application, built once at start on
// its own thread and handed whole to the shell.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/assets.h"
#include "context/icon_platform.h"
#include "context/permission_policy.h"
#include "context/rgba_image.h"
#include "context/semver.h"

namespace varno::context {

// The updater's plugin settings, under the updater's own setting names.
struct UpdaterSettings {
  std::string pubkey;  // empty: the update routine supplies the key
  bool require_signed_version = true;
  std::string install_mode;  // "passive"
};

struct AppConfig {
  // identity
  std::string product_name;
  std::string version;
  std::string identifier;
  // application: every window and the notification-area icon come from code
  std::vector<std::string> windows;
  bool notification_area_icon = false;
  bool global_script = false;
  // security
  std::string content_security_policy;
  std::optional<std::string> development_content_security_policy;
  bool extend_page_policies = false;  // the asset scheme adds the script hash sources
  std::vector<Capability> capabilities;
  // build and packaging
  std::string frontend_folder;
  std::string package_name;
  std::vector<std::string> packaging_icons;
  // plugins: plugin name -> its settings
  std::map<std::string, nlohmann::json> plugins;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string package_name;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  std::optional<std::vector<std::uint8_t>> app_icon;
  std::optional<RgbaImage> default_window_icon;
  std::optional<RgbaImage> notification_area_icon;
  PermissionPolicy policy;
  std::unique_ptr<AssetProvider> assets;
  std::optional<std::span<const std::string_view>> global_scripts;
};

// Builds the context from its compiled-in data, reading the window icon over `icons`, which the desktop
// layer above hands in. A failed check of a built-in value throws ContextCheckFailure; a missing window icon
// is simply absent.
AppContext build_app_context(AssetProvider assets, const IconPlatform& icons);

// The updater's entry of the plugin settings.
UpdaterSettings updater_settings(const AppConfig& config);

}  // namespace varno::context
