/*
 * Checks the application context built from the compiled-in pages and a fake icon platform: its
 * settings, the shape of its permission policy, and the answers check_call gives under that
 * policy. The tests share one context, built on first use and only read afterwards, so they can
 * run in any order. The expected counts depend on each other, so a change to the manifests or to
 * the capability usually moves several of them together.
 */
#include "context/app_context.h"

#include <gtest/gtest.h>

#include <iostream>

#include "context/tests/fake_icon_platform.h"

namespace varno::context {
namespace {

const AppContext& program_context() {
  // The lambda runs once, on the first call. The fake platform is gone when it returns, so the
  // tests see only what the build put into the context.
  static const AppContext context = [] {
    fakes::FakeIconPlatform icons;
    icons.icon = fakes::FakeIconSetup{.colour_pixels = fakes::solid(0x30, 0x20, 0x10, 0xFF)};
    return build_app_context(AssetProvider(compiled_page_assets()), icons);
  }();
  return context;
}

TEST(AppContext, CarriesTheProgramIdentityAndSettings) {
  const auto& context = program_context();
  const auto& config = context.config;
  EXPECT_EQ(config.product_name, "Varno");
  // The version of the build: context/app.json's, or the one VARNO_VERSION gave in its place.
  EXPECT_EQ(config.version, VARNO_BUILD_VERSION);
  EXPECT_EQ(config.identifier, "app.tamsel.desktop");
  EXPECT_TRUE(config.windows.empty());
  EXPECT_FALSE(config.notification_area_icon);
  EXPECT_TRUE(config.global_script);
  EXPECT_EQ(config.content_security_policy,
            "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' asset: http://asset.localhost; "
            "connect-src ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; frame-src 'none'");
  EXPECT_EQ(config.content_security_policy.size(), 194u);
  EXPECT_FALSE(config.development_content_security_policy);
  EXPECT_EQ(config.frontend_folder, "../frontend");
  EXPECT_EQ(config.packaging_icons, (std::vector<std::string>{"icons/icon.png", "icons/icon.ico"}));

  // ASSERT ends the test here if the list has another size, so the index below stays in range.
  ASSERT_EQ(config.capabilities.size(), 1u);
  const auto& capability = config.capabilities[0];
  EXPECT_EQ(capability.identifier, "desktop-local");
  EXPECT_EQ(capability.description, "");
  EXPECT_TRUE(capability.local);
  EXPECT_FALSE(capability.remote_urls);
  // These two labels come back as the window patterns of each grant in the policy test below.
  EXPECT_EQ(capability.windows, (std::vector<std::string>{"onboarding", "settings"}));
  ASSERT_EQ(capability.permissions.size(), 1u);
  // This one reference yields every allowed key of the policy: the default set of "builtin" names
  // the default sets of nine other groups, and those lead to the commands.
  EXPECT_EQ(capability.permissions[0].text(), "builtin:default");

  // Only the updater has plugin settings.
  ASSERT_EQ(config.plugins.size(), 1u);
  const auto updater = updater_settings(config);
  EXPECT_EQ(updater.pubkey, "");
  EXPECT_TRUE(updater.require_signed_version);
  EXPECT_EQ(updater.install_mode, "passive");

  EXPECT_EQ(context.package.name, "Varno");
  EXPECT_EQ(context.package.package_name, "varno-desktop");
  EXPECT_EQ(to_string(context.package.version), VARNO_BUILD_VERSION);
  EXPECT_FALSE(context.app_icon);
  EXPECT_FALSE(context.notification_area_icon);
  // The optional must hold an icon before its width is read, hence ASSERT and not EXPECT.
  ASSERT_TRUE(context.default_window_icon);
  EXPECT_EQ(context.default_window_icon->width, 32u);
  ASSERT_TRUE(context.assets);
  ASSERT_TRUE(context.global_scripts);
  EXPECT_EQ(context.global_scripts->size(), 4u);
  EXPECT_NE(context.global_scripts->front().find("varnoShell"), std::string_view::npos);
}

TEST(AppContext, PolicyHasTheExpectedShape) {
  const auto& policy = program_context().policy;
  // Counts the denied commands over all permissions, which shows that the manifests offer denials
  // even though the policy ends up with no denied key.
  std::size_t denying = 0;
  for (const auto& [group, manifest] : policy.manifests) {
    ASSERT_TRUE(manifest.default_set) << group;
    for (const auto& [id, permission] : manifest.permissions) denying += permission.denied_commands.size();
  }
  // Prints the totals so that a failing count can be compared with the others at a glance.
  std::cout << policy.manifests.size() << " manifests, " << permission_count(policy) << " permissions, "
            << policy.allowed_commands.size() << " allowed keys, " << policy.denied_commands.size() << " denied\n";
  EXPECT_EQ(policy.manifests.size(), 13u);
  // The group table below adds up to 175 commands. Each has an allowing and a denying permission,
  // and the opener has one scope-only permission more: 2 * 175 + 1 = 351.
  EXPECT_EQ(permission_count(policy), 351u);
  EXPECT_EQ(denying, 175u);
  // The sum of the granted column in the table below: 8 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 28 = 92.
  EXPECT_EQ(policy.allowed_commands.size(), 92u);
  EXPECT_TRUE(policy.denied_commands.empty());
  EXPECT_TRUE(policy.command_scopes.empty());
  EXPECT_TRUE(policy.global_scopes.empty());
  EXPECT_FALSE(policy.app_manifest);

  for (const auto& [key, grants] : policy.allowed_commands) {
    // One grant carries both window labels; there is not one grant per window.
    ASSERT_EQ(grants.size(), 1u) << key;
    const auto& grant = grants[0];
    EXPECT_TRUE(grant.local) << key;
    ASSERT_EQ(grant.windows.size(), 2u) << key;
    EXPECT_EQ(grant.windows[0].text(), "onboarding");
    EXPECT_EQ(grant.windows[1].text(), "settings");
    EXPECT_TRUE(grant.webviews.empty()) << key;
    EXPECT_FALSE(grant.scope_id) << key;
  }

  // Commands and granted commands per group, in the manifests' byte order.
  struct Group {
    // The last two columns differ where a default set exists but the capability does not reach it,
    // as with "updater" (4 members, 0 granted), and for "builtin", whose 9 members are sets of
    // other groups and not commands of its own.
    const char* key;
    std::size_t commands, default_members, granted;
  };
  const std::vector<Group> groups = {
      {"at-sign-in", 3, 3, 0},     {"builtin", 0, 9, 0},          {"builtin:app", 16, 8, 8},
      {"builtin:event", 4, 4, 4},  {"builtin:image", 5, 5, 5},    {"builtin:menu", 22, 22, 22},
      {"builtin:path", 8, 8, 8},   {"builtin:resources", 1, 1, 1}, {"builtin:tray", 12, 12, 12},
      {"builtin:webview", 18, 4, 4}, {"builtin:window", 79, 28, 28}, {"opener", 3, 3, 0},
      {"updater", 4, 4, 0}};
  // The table and the map are walked side by side, so the rows must stay in the map's key order;
  // "builtin" sorts before "builtin:app" because a prefix comes first. A new group needs its row
  // at the right place.
  auto manifest = policy.manifests.begin();
  for (const auto& g : groups) {
    // Stops before the iterator is read past the last manifest when the table has more rows than
    // the map.
    ASSERT_NE(manifest, policy.manifests.end());
    EXPECT_EQ(manifest->first, g.key);
    // The opener's extra permission is "allow-default-urls", checked below: 2 * 3 + 1 = 7.
    const auto extra = std::string_view(g.key) == "opener" ? 1u : 0u;
    EXPECT_EQ(manifest->second.permissions.size(), 2 * g.commands + extra) << g.key;
    EXPECT_EQ(manifest->second.default_set->members.size(), g.default_members) << g.key;
    std::size_t granted = 0;
    // The "|" ends the group name; without it "builtin" would also count keys such as
    // "builtin:app|version". Each match adds 1 as a bool.
    for (const auto& [key, grants] : policy.allowed_commands)
      granted += key.starts_with(std::string(g.key) + "|");
    EXPECT_EQ(granted, g.granted) << g.key;
    ++manifest;
  }

  // Compares the order as well as the names, since members keep their stored order.
  EXPECT_EQ(policy.manifests.at("builtin").default_set->members,
            (std::vector<std::string>{"builtin:path:default", "builtin:event:default", "builtin:window:default",
                                      "builtin:webview:default", "builtin:app:default", "builtin:image:default",
                                      "builtin:resources:default", "builtin:menu:default", "builtin:tray:default"}));
  // A missing group or permission makes at() throw, which fails the test.
  const auto& urls = policy.manifests.at("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.allowed_commands.empty());
  ASSERT_TRUE(urls.allowed_scope);
  // Wrapping the scope in a JSON array compares the whole list, order included, in one step.
  EXPECT_EQ(nlohmann::json(*urls.allowed_scope),
            nlohmann::json::parse(R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])"));
}

TEST(AppContext, ChecksCallsOfThePages) {
  const auto& policy = program_context().policy;
  const CallingOrigin local{.local = true};
  const CallingOrigin service{.local = false, .url = "https://app.varno.example/sign-in"};

  struct Case {
    const char* key;
    const char* window;
    CallingOrigin origin;
    bool refused;
  };
  // The rows vary one thing at a time. "title" is granted to "settings" and "onboarding" but not
  // to "main", while "set-title" is refused even to a granted window because the default set
  // leaves it out. A bare page command such as "onboarding_state" passes for a local page and is
  // refused for a remote one. The channel command passes even for a remote page without a grant.
  const std::vector<Case> cases = {
      {"builtin:window|title", "settings", local, false},
      {"builtin:window|title", "onboarding", local, false},
      {"builtin:app|version", "settings", local, false},
      {"builtin:window|set-title", "settings", local, true},
      {"builtin:window|close", "onboarding", local, true},
      {"builtin:webview|set-zoom", "settings", local, true},
      {"builtin:window|title", "main", local, true},
      {"builtin:window|title", "main", service, true},
      {"onboarding_state", "onboarding", local, false},
      {"onboarding_state", "settings", local, false},
      {"onboarding_state", "main", service, true},
      {"desktop_settings", "main", service, true},
      {"builtin|fetch-channel-data", "main", service, false},
  };
  for (const auto& c : cases) {
    // The window label serves as the webview label too.
    const auto check = check_call(policy, c.key, c.window, c.window, c.origin);
    EXPECT_EQ(check.refused(), c.refused) << c.key << " from " << c.window;
    if (c.refused) {
      EXPECT_EQ(*check.refusal, std::string("Command ") + c.key + " not allowed by ACL");
    }
  }

  // Nothing of the registrar, the opener or the updater is granted to any page.
  for (const auto& group : {"at-sign-in", "opener", "updater"}) {
    // Permissions without allowed commands, such as the opener's scope-only one, add no checks
    // here.
    for (const auto& [id, permission] : policy.manifests.at(group).permissions) {
      for (const auto& command : permission.allowed_commands) {
        // The two granted windows are included so that a refusal comes from the missing grant and
        // not from an unknown label.
        for (const auto* window : {"onboarding", "settings", "main"})
          EXPECT_TRUE(check_call(policy, std::string(group) + "|" + command, window, window, local).refused())
              << group << "|" << command;
      }
    }
  }
}

}  // namespace
}  // namespace varno::context
