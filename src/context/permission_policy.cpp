/*
 * Turns permission manifests and capabilities into a table of command grants, and answers calls
 * from it. build_manifests makes an allow and a deny permission for each command; resolve_policy
 * follows each capability's references through sets down to single permissions and files a grant
 * under "group|command". check_call then needs only that key, the labels and the origin. Faults in
 * the built-in data surface as exceptions while the policy is built, whereas a refused call is an
 * ordinary result.
 */
#include "context/permission_policy.h"

#include <fnmatch.h>

#include <algorithm>
#include <set>

#include "context/context_check.h"

namespace varno::context {

ContextCheckFailure::ContextCheckFailure(const std::string& what, std::source_location where)
    : std::runtime_error(what), where_(where) {}

namespace {

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':';
}

}  // namespace

PermissionIdentifier::PermissionIdentifier(std::string text) : text_(std::move(text)) {
  // The last colon's position must fit its 8-bit slot; no empty segments.
  check_context(!text_.empty() && text_.size() <= 255, "permission identifier has a bad length");
  check_context(std::all_of(text_.begin(), text_.end(), is_identifier_char),
                "permission identifier holds a character other than letters, digits, '-' and ':'");
  check_context(text_.front() != ':' && text_.back() != ':' && text_.find("::") == std::string::npos,
                "permission identifier has an empty segment");
  // 0 can stand for "no colon" because a leading colon was refused above. "a:b:c" stores 3, which
  // gives the prefix "a:b" and the name "c".
  auto colon = text_.rfind(':');
  last_colon_ = colon == std::string::npos ? 0 : static_cast<std::uint8_t>(colon);
}

std::string_view PermissionIdentifier::prefix() const {
  return last_colon_ == 0 ? std::string_view{} : std::string_view(text_).substr(0, last_colon_);
}

std::string_view PermissionIdentifier::name() const {
  return last_colon_ == 0 ? std::string_view(text_) : std::string_view(text_).substr(last_colon_ + 1);
}

// Only the form is checked here; the matching is left to fnmatch. The scan jumps over escaped
// characters and whole bracket expressions, so a "[" inside either does not count as a new
// opening.
GlobPattern::GlobPattern(std::string pattern) : pattern_(std::move(pattern)) {
  // fnmatch takes an unclosed "[" literally; refuse it so a typo cannot widen or narrow a grant silently.
  for (std::size_t i = 0; i < pattern_.size(); ++i) {
    if (pattern_[i] == '\\') {
      check_context(++i < pattern_.size(), "glob pattern ends with an escape");
    } else if (pattern_[i] == '[') {
      auto j = i + 1;
      if (j < pattern_.size() && (pattern_[j] == '!' || pattern_[j] == '^')) ++j;
      // A "]" directly after the opening, or after its negation sign, is a member of the set and
      // does not close it: "[]a]" closes at index 3, not at 1.
      if (j < pattern_.size() && pattern_[j] == ']') ++j;
      auto close = pattern_.find(']', j);
      check_context(close != std::string::npos, "glob pattern has an unclosed '['");
      i = close;
    }
  }
}

// The label is copied because fnmatch needs a terminated string. With no flags set, "*" also
// matches "/" and a leading dot.
bool GlobPattern::matches(std::string_view label) const {
  return fnmatch(pattern_.c_str(), std::string(label).c_str(), 0) == 0;
}

// A group with the command "open" gets "allow-open" and "deny-open", each naming just that
// command. The group's scopes become further permissions in the same map, so their identifiers
// must not collide with these. "commands" and "default" are required and throw a JSON exception
// when absent; "scopes" may be left out.
std::map<std::string, PermissionManifest> build_manifests(const nlohmann::json& data) {
  check_context(data.is_object(), "permission manifests are not an object");
  std::map<std::string, PermissionManifest> manifests;
  for (const auto& [group, entry] : data.items()) {
    PermissionManifest manifest;
    for (const auto& command : entry.at("commands")) {
      const auto name = command.get<std::string>();
      Permission allow{.identifier = "allow-" + name, .allowed_commands = {name}};
      Permission deny{.identifier = "deny-" + name, .denied_commands = {name}};
      check_context(manifest.permissions.emplace(allow.identifier, allow).second, "a command is listed twice");
      manifest.permissions.emplace(deny.identifier, deny);
    }
    if (auto scopes = entry.find("scopes"); scopes != entry.end()) {
      for (const auto& [identifier, values] : scopes->items()) {
        Permission scoped{.identifier = identifier, .allowed_scope = values.get<std::vector<nlohmann::json>>()};
        check_context(manifest.permissions.emplace(identifier, std::move(scoped)).second,
                      "a scope permission repeats a permission identifier");
      }
    }
    manifest.default_set = PermissionSet{.identifier = "default",
                                         .description = "",
                                         .members = entry.at("default").get<std::vector<std::string>>()};
    manifests.emplace(group, std::move(manifest));
  }
  return manifests;
}

namespace {

// The permissions a reference stands for: a permission itself, or a set's
// members, following members that name another group's default set.
struct Reached {
  std::string group;
  const Permission* permission;
};

// Walks depth first and appends the permissions it reaches to out. A name is tried as the group's
// default set, then as a named set, then as a permission, so a set hides a permission of the same
// name.
void expand(const std::map<std::string, PermissionManifest>& manifests, std::string_view group,
            std::string_view name, std::vector<Reached>& out, std::set<std::string>& seen) {
  const std::string id = std::string(group) + ':' + std::string(name);
  // Ends cycles between sets and keeps a permission reached by two paths from being granted twice.
  if (!seen.insert(id).second) return;
  auto manifest = manifests.find(std::string(group));
  check_context(manifest != manifests.end(), "a permission reference names an unknown command group");
  const auto& m = manifest->second;
  const PermissionSet* set = nullptr;
  if (name == "default" && m.default_set) {
    set = &*m.default_set;
  } else if (auto named = m.permission_sets.find(std::string(name)); named != m.permission_sets.end()) {
    set = &named->second;
  }
  if (set == nullptr) {
    auto permission = m.permissions.find(std::string(name));
    check_context(permission != m.permissions.end(), "a permission reference names an unknown permission");
    out.push_back({std::string(group), &permission->second});
    return;
  }
  for (const auto& member : set->members) {
    PermissionIdentifier member_id(member);
    // A member without a colon belongs to the set's own group. One such as "other:default"
    // continues in the group "other", and its last colon decides where the group ends.
    if (member_id.last_colon() == 0) {
      expand(manifests, group, member_id.name(), out, seen);
    } else {
      expand(manifests, member_id.prefix(), member_id.name(), out, seen);
    }
  }
}

CommandGrant grant_for(const Capability& capability) {
  CommandGrant grant;
  grant.local = capability.local;
  for (const auto& label : capability.windows) grant.windows.emplace_back(label);
  for (const auto& label : capability.webviews) grant.webviews.emplace_back(label);
  return grant;
}

}  // namespace

PermissionPolicy resolve_policy(std::map<std::string, PermissionManifest> manifests,
                                const std::vector<Capability>& capabilities) {
  PermissionPolicy policy;
  for (const auto& capability : capabilities) {
    // Remote capabilities would need URL-pattern grants; this program has none.
    check_context(capability.local && !capability.remote_urls, "only local capabilities are supported");
    std::vector<Reached> reached;
    // Fresh for each capability: two capabilities that name the same permission must each add a
    // grant, as their windows may differ.
    std::set<std::string> seen;
    for (const auto& reference : capability.permissions) {
      check_context(reference.last_colon() != 0, "a capability permission reference lacks its group");
      expand(manifests, reference.prefix(), reference.name(), reached, seen);
    }
    for (const auto& [group, permission] : reached) {
      // A grant has no place for a scope, so a scoped permission is refused here rather than
      // granted with its scope lost.
      check_context(!permission->allowed_scope && !permission->denied_scope,
                    "scoped permissions are not granted to pages");
      for (const auto& command : permission->allowed_commands)
        policy.allowed_commands[group + '|' + command].push_back(grant_for(capability));
      for (const auto& command : permission->denied_commands)
        policy.denied_commands[group + '|' + command].push_back(grant_for(capability));
    }
  }
  // Moved last, because the pointers in reached lead into this map while the loop runs.
  policy.manifests = std::move(manifests);
  return policy;
}

namespace {

// The two kinds of grant do not overlap: a local one never covers a remote origin, and a remote
// one needs a URL pattern that matches.
bool origin_matches(const CommandGrant& grant, const CallingOrigin& origin) {
  if (grant.local) return origin.local;
  return !origin.local && grant.remote_url_pattern && GlobPattern(*grant.remote_url_pattern).matches(origin.url);
}

bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const GlobPattern& p) { return p.matches(label); });
}

}  // namespace

// Denials are looked at first, and one that fits the origin discards every allowance for the key.
// The grants returned are those that fit this origin and these labels.
CallCheck check_call(const PermissionPolicy& policy, std::string_view key, std::string_view window_label,
                     std::string_view webview_label, const CallingOrigin& origin) {
  CallCheck result;
  const std::string key_text(key);
  bool denied = false;
  if (auto it = policy.denied_commands.find(key_text); it != policy.denied_commands.end()) {
    // Only the origin counts for a denial; its window and webview labels are not consulted.
    denied = std::any_of(it->second.begin(), it->second.end(),
                         [&](const CommandGrant& g) { return origin_matches(g, origin); });
  }
  if (!denied) {
    if (auto it = policy.allowed_commands.find(key_text); it != policy.allowed_commands.end()) {
      for (const auto& grant : it->second) {
        // Either label is enough: a grant for the window "main" covers any webview inside it,
        // whatever that webview is called.
        if (origin_matches(grant, origin) &&
            (any_matches(grant.webviews, webview_label) || any_matches(grant.windows, window_label)))
          result.grants.push_back(grant);
      }
    }
  }
  // An empty grant list alone does not refuse. The channel command is exempt, and a command that
  // is not built in, called from a local origin, is refused only when the policy has an
  // application manifest.
  const bool refuse = result.grants.empty() && key != kChannelCommand &&
                      (is_builtin_command(key) || !origin.local || policy.app_manifest);
  if (refuse) result.refusal = "Command " + key_text + " not allowed by ACL";
  return result;
}

// Counts permissions, not commands or sets: a group with three commands and one scope adds 3 x 2 +
// 1 = 7.
std::size_t permission_count(const PermissionPolicy& policy) {
  std::size_t count = 0;
  for (const auto& [group, manifest] : policy.manifests) count += manifest.permissions.size();
  return count;
}

}  // namespace varno::context
