// Which of the window shell's own commands a page may call: the catalogue of every
// plugin's permission definitions, and the resolved table that the check reads.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::context {

struct PermissionEntry {
  std::string identifier;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  std::optional<std::string> description;
  std::optional<std::vector<nlohmann::json>> scope_allow;
  std::optional<std::vector<nlohmann::json>> scope_deny;
  std::optional<std::vector<std::string>> platforms;
  std::uint64_t version = 0;  // 0: none
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // member identifiers, in the set's own order
};

struct PluginManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, PermissionEntry> permissions;  // by identifier, byte order
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
};

// Plugin key ("core", "core:window", "dialog", ...) to its manifest, in byte order.
using PermissionCatalogue = std::map<std::string, PluginManifest>;

// A shell-style wildcard pattern ("*", "?", "[...]"), matched case-sensitively.
class Glob {
public:
  static std::expected<Glob, std::string> compile(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

private:
  std::string pattern_;
};

// Where the calling page comes from: the embedded page (local) or anything else.
struct CallerOrigin {
  bool local = false;
  std::string url;  // the page's URL when remote
};

struct CommandGrant {
  bool local = true;  // origin kind; a remote grant carries a URL pattern
  std::string remote_url_pattern;
  std::vector<Glob> windows;   // matched against the calling window's label
  std::vector<Glob> webviews;  // matched against the calling webview's label
  std::optional<std::uint64_t> scope;
};

// Command key ("plugin:window|set_title") to its grants.
using CommandGrants = std::map<std::string, std::vector<CommandGrant>>;

struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct ResolvedPermissions {
  CommandGrants allowed;
  CommandGrants denied;
  std::map<std::uint64_t, Scope> command_scopes;
  std::map<std::string, Scope> global_scopes;
  // Whether the program's own commands (no "plugin:" prefix) must pass the table too.
  bool check_own_commands = false;
};

struct Permissions {
  PermissionCatalogue catalogue;
  ResolvedPermissions resolved;

  // The grants under which the command may be called, or none, which refuses the call.
  std::vector<const CommandGrant*> check(std::string_view key, std::string_view window_label,
                                         std::string_view webview_label, const CallerOrigin& origin) const;
};

// The catalogue and the resolved table this program ships; fails only when a window
// pattern does not compile.
std::expected<Permissions, std::string> build_permissions();

}  // namespace korvo::context
