/*
 * Checks how permissions are named, matched to windows and enforced on calls. Identifiers and glob
 * patterns are validated when they are constructed, and bad text throws ContextCheckFailure. The
 * call tests resolve a small manifest and one capability into a policy, then ask check_call about
 * a command, a window label and the calling origin.
 */
#include "context/permission_policy.h"

#include <gtest/gtest.h>

#include "context/context_check.h"

namespace varno::context {
namespace {

TEST(PermissionIdentifier, SplitsAtTheLastColon) {
  PermissionIdentifier qualified("builtin:window:default");
  // The position counts from zero: "builtin:window" has 14 characters, so the last colon is at 14.
  EXPECT_EQ(qualified.last_colon(), 14);
  EXPECT_EQ(qualified.prefix(), "builtin:window");
  EXPECT_EQ(qualified.name(), "default");

  PermissionIdentifier bare("allow-title");
  // Zero can stand for "no colon" because an identifier starting with a colon is refused.
  EXPECT_EQ(bare.last_colon(), 0);
  EXPECT_EQ(bare.prefix(), "");
  EXPECT_EQ(bare.name(), "allow-title");
}

TEST(PermissionIdentifier, RefusesBrokenIdentifiers) {
  for (const char* text : {"", ":default", "builtin:", "builtin::default", "allow title", "allow_title", "ß"}) {
    // The braces matter: with parentheses the statement would declare a new variable called text
    // instead of converting the string.
    EXPECT_THROW(PermissionIdentifier{text}, ContextCheckFailure) << text;
  }
  // Every character here is allowed, so the length alone causes the refusal.
  EXPECT_THROW(PermissionIdentifier(std::string(256, 'a')), ContextCheckFailure);
}

TEST(GlobPattern, MatchesShellWildcards) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  // A pattern must cover the whole label, so "settings" does not match "settings2". Case counts,
  // and "*" also matches an empty label.
  for (const auto& c : std::initializer_list<Case>{{"settings", "settings", true},
                                                  {"settings", "settings2", false},
                                                  {"settings", "Settings", false},
                                                  {"set*", "settings", true},
                                                  {"?ain", "main", true},
                                                  {"[ms]ain", "sain", true},
                                                  {"[!m]ain", "main", false},
                                                  {"*", "", true}}) {
    EXPECT_EQ(GlobPattern(c.pattern).matches(c.label), c.matches) << c.pattern << " ~ " << c.label;
  }
  // Malformed patterns throw on construction, before any label is tried.
  EXPECT_THROW(GlobPattern("[main"), ContextCheckFailure);
  EXPECT_THROW(GlobPattern("main\\"), ContextCheckFailure);
}

// A small policy in which one command is both allowed and denied.
PermissionPolicy small_policy() {
  // The default set leaves "read" allowed, "erase" both allowed and denied, and "write" with
  // neither.
  auto manifests = build_manifests(nlohmann::json::parse(R"({
    "g": {"commands": ["read", "write", "erase"], "default": ["allow-read", "allow-erase", "deny-erase"]}
  })"));
  Capability capability{.identifier = "c", .local = true, .windows = {"w*"}};
  capability.permissions.emplace_back("g:default");
  return resolve_policy(std::move(manifests), {capability});
}

TEST(CheckCall, RefusalsComeFirstAndIgnoreLabels) {
  const auto policy = small_policy();
  const CallingOrigin local{.local = true};
  EXPECT_FALSE(check_call(policy, "g|read", "window", "", local).refused());
  // The denial wins over the allowance for the same command, and no grants are handed back with
  // it.
  const auto erase = check_call(policy, "g|erase", "window", "", local);
  EXPECT_TRUE(erase.refused());
  EXPECT_TRUE(erase.grants.empty());
  EXPECT_EQ(*erase.refusal, "Command g|erase not allowed by ACL");
  // No rule denies "write"; it is refused because nothing grants it. The next call has a grant,
  // but "other" does not match the capability's "w*".
  EXPECT_TRUE(check_call(policy, "g|write", "window", "", local).refused());
  EXPECT_TRUE(check_call(policy, "g|read", "other", "", local).refused());
}

// Neither "settings" nor "main" matches "w*", so the calls that pass do so without the capability.
// The channel command passes even from a remote page.
TEST(CheckCall, PageCommandsNeedNoGrantButOnlyFromLocalPages) {
  auto policy = small_policy();
  EXPECT_FALSE(check_call(policy, "desktop_settings", "settings", "", {.local = true}).refused());
  EXPECT_TRUE(check_call(policy, "desktop_settings", "main", "", {.local = false, .url = "https://x.example/"})
                  .refused());
  EXPECT_FALSE(check_call(policy, kChannelCommand, "main", "", {.local = false, .url = "https://x.example/"})
                   .refused());
  // With this flag set, the local call that passed above is refused, as nothing in the policy
  // grants it.
  policy.app_manifest = true;
  EXPECT_TRUE(check_call(policy, "desktop_settings", "settings", "", {.local = true}).refused());
}

}  // namespace
}  // namespace varno::context
