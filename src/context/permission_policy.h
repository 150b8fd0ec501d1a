#pragma once

// Which built-in commands a page may call over the command bridge.
//
// Built-in command keys have the form "<group>|<command>" (for example
// "builtin:window|title"); the program's own page commands are bare names
// without a "|", and are never covered by a grant.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace varno::context {

// A permission or permission-set identifier: ASCII letters, digits, hyphens
// and colons; the part before the last colon names a command group.
class PermissionIdentifier {
 public:
  // Throws ContextCheckFailure when the text breaks the identifier rules.
  explicit PermissionIdentifier(std::string text);

  const std::string& text() const { return text_; }
  // Byte position of the last colon; 0 when there is none.
  std::uint8_t last_colon() const { return last_colon_; }
  std::string_view prefix() const;  // empty without a colon
  std::string_view name() const;

 private:
  std::string text_;
  std::uint8_t last_colon_ = 0;
};

// A compiled shell-style wildcard pattern ("*", "?", "[...]") for labels.
class GlobPattern {
 public:
  // Throws ContextCheckFailure for a malformed pattern.
  explicit GlobPattern(std::string pattern);
  bool matches(std::string_view label) const;
  const std::string& text() const { return pattern_; }

 private:
  std::string pattern_;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::string> description;
  std::optional<std::vector<nlohmann::json>> allowed_scope;
  std::optional<std::vector<nlohmann::json>> denied_scope;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;  // stored order
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::optional<nlohmann::json> global_scope_schema;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
};

struct Capability {
  std::string identifier;
  std::string description;
  bool local = false;
  std::optional<std::vector<std::string>> remote_urls;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<PermissionIdentifier> permissions;
  std::optional<std::vector<std::string>> platforms;
};

// Where a call comes from: a page of the application's own origin, or a
// remote page with its URL.
struct CallingOrigin {
  bool local = false;
  std::string url;  // remote pages only
};

struct CommandGrant {
  bool local = true;                             // local context, or remote with a URL pattern
  std::optional<std::string> remote_url_pattern;
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  std::optional<std::uint64_t> scope_id;
};

struct ScopeValues {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct PermissionPolicy {
  std::map<std::string, PermissionManifest> manifests;
  std::map<std::string, std::vector<CommandGrant>> allowed_commands;
  std::map<std::string, std::vector<CommandGrant>> denied_commands;
  std::map<std::uint64_t, ScopeValues> command_scopes;
  std::map<std::string, ScopeValues> global_scopes;
  bool app_manifest = false;  // the program's own commands have no manifest
};

// The manifests from their compact data form: per group key, its "commands"
// (each gets an allowing and a denying permission), its "default" set members
// and any scope-only permissions under "scopes".
std::map<std::string, PermissionManifest> build_manifests(const nlohmann::json& data);

// Expands the capabilities' permission references into command grants.
PermissionPolicy resolve_policy(std::map<std::string, PermissionManifest> manifests,
                                const std::vector<Capability>& capabilities);

// The bridge's own channel command, which no rule refuses.
inline constexpr std::string_view kChannelCommand = "builtin|fetch-channel-data";

inline bool is_builtin_command(std::string_view key) { return key.find('|') != std::string_view::npos; }

struct CallCheck {
  std::vector<CommandGrant> grants;  // copies of the grants that apply
  std::optional<std::string> refusal;  // "Command <key> not allowed by ACL"
  bool refused() const { return refusal.has_value(); }
};

// The check of one bridge call, before anything runs.
CallCheck check_call(const PermissionPolicy& policy, std::string_view key, std::string_view window_label,
                     std::string_view webview_label, const CallingOrigin& origin);

std::size_t permission_count(const PermissionPolicy& policy);

}  // namespace varno::context
