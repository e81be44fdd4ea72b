// The permission definitions of the window shell's modules and plugins, and the grant
// list that this program gives its main window.
#include "context/context.hpp"
#include "context/permissions.hpp"

#include <array>
#include <initializer_list>

namespace korvo::context {
namespace {

using Names = std::initializer_list<std::string_view>;

// "allow-" / "deny-" followed by the command with every underscore written as a hyphen.
std::string permission_id(std::string_view prefix, std::string_view command) {
  // Builds the identifier from the prefix and the command, so prefix "allow-" and command
  // "set_as_app_menu" give "allow-set-as-app-menu". The default-set member names below must match
  // this form exactly for collect to find them.
  std::string id(prefix);
  for (char c : command) {
    id += c == '_' ? '-' : c;
  }
  return id;
}

// The set's members keep the given order. Duplicates are not removed, and members are not checked
// against the manifest's permissions, so a name with no entry is later skipped by collect without
// any error.
PermissionSet default_set(Names members) {
  PermissionSet set{.identifier = "default", .description = "", .permissions = {}};
  for (auto m : members) {
    set.permissions.emplace_back(m);
  }
  return set;
}

// A manifest whose every permission follows the rule: one allowing and one denying
// entry per command.
PluginManifest manifest(Names commands, Names default_members) {
  PluginManifest m;
  m.default_set = default_set(default_members);
  for (auto c : commands) {
    auto id = permission_id("allow-", c);
    m.permissions[id] = PermissionEntry{.identifier = id, .commands_allow = {std::string(c)}};
  }
  // Deny entries exist so that a catalogue lookup can name them, but collect reads only
  // commands_allow, so none of them reaches the resolved table built in this file.
  for (auto c : commands) {
    auto id = permission_id("deny-", c);
    m.permissions[id] = PermissionEntry{.identifier = id, .commands_deny = {std::string(c)}};
  }
  return m;
}

// Inserts or replaces the entry under its own identifier. The identifier is copied before the
// entry is moved into the map, so the key is read while the entry is still intact, and an
// identifier that manifest already created is overwritten whole.
void add_entry(PluginManifest& m, PermissionEntry entry) {
  auto id = entry.identifier;
  m.permissions[id] = std::move(entry);
}

// Lowercases only the ASCII capitals of SHELL_NAME, leaves every other byte as it is, and appends
// "_version"; a name "My-Shell" would give "my-shell_version".
std::string shell_version_command() {
  std::string name;
  for (char c : SHELL_NAME) {
    name += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return name + "_version";
}

// Builds every manifest fresh on each call. The map orders plugin keys by bytes, so the order of
// the assignments below does not matter, and assigning a key a second time replaces the whole
// manifest.
PermissionCatalogue build_catalogue() {
  PermissionCatalogue cat;

  // The "core" manifest has no permissions of its own, only a default set. Each member names
  // another manifest's default set as key:id, which collect splits at the last colon.
  PluginManifest core;
  core.default_set = default_set({"core:path:default", "core:event:default", "core:window:default",
                                  "core:webview:default", "core:app:default", "core:image:default",
                                  "core:resources:default", "core:menu:default", "core:tray:default"});
  cat["core"] = std::move(core);

  // The version command is derived at run time, so its allow identifier must come from the same
  // permission_id call instead of a literal. A command "x_version" yields "allow-x-version", which
  // matches the entry that manifest creates for it.
  const std::string version_cmd = shell_version_command();
  const std::string allow_version_cmd = permission_id("allow-", version_cmd);
  cat["core:app"] =
      manifest({"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
                "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
                "set_dock_visibility", "supports_multiple_windows", version_cmd, "version"},
               {"allow-version", "allow-name", allow_version_cmd, "allow-identifier", "allow-bundle-type",
                "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"});

  cat["core:event"] = manifest({"emit", "emit_to", "listen", "unlisten"},
                               {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"});

  cat["core:image"] = manifest({"from_bytes", "from_path", "new", "rgba", "size"},
                               {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"});

  cat["core:menu"] = manifest({"append",
                               "create_default",
                               "get",
                               "insert",
                               "is_checked",
                               "is_enabled",
                               "items",
                               "new",
                               "popup",
                               "prepend",
                               "remove",
                               "remove_at",
                               "set_accelerator",
                               "set_as_app_menu",
                               "set_as_help_menu_for_nsapp",
                               "set_as_window_menu",
                               "set_as_windows_menu_for_nsapp",
                               "set_checked",
                               "set_enabled",
                               "set_icon",
                               "set_text",
                               "text"},
                              {"allow-new",
                               "allow-append",
                               "allow-prepend",
                               "allow-insert",
                               "allow-remove",
                               "allow-remove-at",
                               "allow-items",
                               "allow-get",
                               "allow-popup",
                               "allow-create-default",
                               "allow-set-as-app-menu",
                               "allow-set-as-window-menu",
                               "allow-text",
                               "allow-set-text",
                               "allow-is-enabled",
                               "allow-set-enabled",
                               "allow-set-accelerator",
                               "allow-set-as-windows-menu-for-nsapp",
                               "allow-set-as-help-menu-for-nsapp",
                               "allow-is-checked",
                               "allow-set-checked",
                               "allow-set-icon"});

  cat["core:path"] =
      manifest({"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
               {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
                "allow-extname", "allow-basename", "allow-is-absolute"});

  cat["core:resources"] = manifest({"close"}, {"allow-close"});

  cat["core:tray"] = manifest(
      {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
       "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
      {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu", "allow-set-tooltip",
       "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path", "allow-set-icon-as-template",
       "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"});

  // Of the webview commands only these four queries are default members. Creating, closing, moving
  // or resizing webviews needs a permission outside the default set.
  cat["core:webview"] = manifest(
      {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
       "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
       "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
       "webview_hide", "webview_position", "webview_show", "webview_size"},
      {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"});

  // The window default set holds queries plus internal-toggle-maximize. Setters such as set_title
  // must be granted one by one, as grant_list does.
  cat["core:window"] = manifest({"activity_name",
                                 "available_monitors",
                                 "center",
                                 "close",
                                 "create",
                                 "current_monitor",
                                 "cursor_position",
                                 "destroy",
                                 "get_all_windows",
                                 "hide",
                                 "inner_position",
                                 "inner_size",
                                 "internal_toggle_maximize",
                                 "is_always_on_top",
                                 "is_closable",
                                 "is_decorated",
                                 "is_enabled",
                                 "is_focused",
                                 "is_fullscreen",
                                 "is_maximizable",
                                 "is_maximized",
                                 "is_minimizable",
                                 "is_minimized",
                                 "is_resizable",
                                 "is_visible",
                                 "maximize",
                                 "minimize",
                                 "monitor_from_point",
                                 "outer_position",
                                 "outer_size",
                                 "primary_monitor",
                                 "request_user_attention",
                                 "scale_factor",
                                 "scene_identifier",
                                 "set_always_on_bottom",
                                 "set_always_on_top",
                                 "set_background_color",
                                 "set_badge_count",
                                 "set_badge_label",
                                 "set_closable",
                                 "set_content_protected",
                                 "set_cursor_grab",
                                 "set_cursor_icon",
                                 "set_cursor_position",
                                 "set_cursor_visible",
                                 "set_decorations",
                                 "set_effects",
                                 "set_enabled",
                                 "set_focus",
                                 "set_focusable",
                                 "set_fullscreen",
                                 "set_icon",
                                 "set_ignore_cursor_events",
                                 "set_max_size",
                                 "set_maximizable",
                                 "set_min_size",
                                 "set_minimizable",
                                 "set_overlay_icon",
                                 "set_position",
                                 "set_progress_bar",
                                 "set_resizable",
                                 "set_shadow",
                                 "set_simple_fullscreen",
                                 "set_size",
                                 "set_size_constraints",
                                 "set_skip_taskbar",
                                 "set_theme",
                                 "set_title",
                                 "set_title_bar_style",
                                 "set_visible_on_all_workspaces",
                                 "show",
                                 "start_dragging",
                                 "start_resize_dragging",
                                 "theme",
                                 "title",
                                 "toggle_maximize",
                                 "unmaximize",
                                 "unminimize"},
                                {"allow-get-all-windows",    "allow-scale-factor",
                                 "allow-inner-position",     "allow-outer-position",
                                 "allow-inner-size",         "allow-outer-size",
                                 "allow-is-fullscreen",      "allow-is-minimized",
                                 "allow-is-maximized",       "allow-is-focused",
                                 "allow-is-decorated",       "allow-is-resizable",
                                 "allow-is-maximizable",     "allow-is-minimizable",
                                 "allow-is-closable",        "allow-is-visible",
                                 "allow-is-enabled",         "allow-title",
                                 "allow-current-monitor",    "allow-primary-monitor",
                                 "allow-monitor-from-point", "allow-available-monitors",
                                 "allow-cursor-position",    "allow-theme",
                                 "allow-is-always-on-top",   "allow-activity-name",
                                 "allow-scene-identifier",   "allow-internal-toggle-maximize"});

  // deep-link is keyed by its bare name, so plugin_name leaves it unchanged and its command keys
  // would read like "plugin:deep-link|get_current".
  cat["deep-link"] = manifest({"get_current", "is_registered", "register", "unregister"}, {"allow-get-current"});

  // The manifest is kept in a local until its extra entries are added. Moving it into the
  // catalogue earlier would leave the add_entry calls working on a moved-from object.
  auto dialog = manifest({"message", "open", "save"}, {"allow-message", "allow-save", "allow-open"});
  // Asking and confirming are message boxes too: these names exist only as permissions.
  add_entry(dialog, {.identifier = "allow-ask", .commands_allow = {"message"}});
  add_entry(dialog, {.identifier = "allow-confirm", .commands_allow = {"message"}});
  // The deny counterparts mirror the allow/deny pairing that manifest makes for real commands, and
  // they also point at message.
  add_entry(dialog, {.identifier = "deny-ask", .commands_deny = {"message"}});
  add_entry(dialog, {.identifier = "deny-confirm", .commands_deny = {"message"}});
  cat["dialog"] = std::move(dialog);

  auto opener = manifest({"open_path", "open_url", "reveal_item_in_dir"},
                         {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"});
  // Each scope entry is a JSON object with a single "url" field that holds a wildcard pattern.
  std::vector<nlohmann::json> default_urls;
  for (auto url : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    default_urls.push_back(nlohmann::json{{"url", url}});
  }
  // This entry has scope_allow but no commands_allow, so even through the default set it adds no
  // command to the resolved table. Its existence does let the "allow-default-urls" default member
  // resolve to an entry.
  add_entry(opener, {.identifier = "allow-default-urls", .scope_allow = std::move(default_urls)});
  cat["opener"] = std::move(opener);

  // grant_list takes allow-check and allow-download-and-install from here, which gives the main
  // window "plugin:updater|check" and "plugin:updater|download_and_install".
  cat["updater"] = manifest({"check", "download", "download_and_install", "install"},
                            {"allow-check", "allow-download", "allow-install", "allow-download-and-install"});
  return cat;
}

// What the main window is granted: the core default set, the window title, two dialog
// permissions and two updater permissions. Nothing of the opener or deep-link plugins.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> grant_list{{
    {"core", "default"},
    {"core:window", "allow-set-title"},
    {"dialog", "allow-open"},
    {"dialog", "allow-message"},
    {"updater", "allow-check"},
    {"updater", "allow-download-and-install"},
}};

// The plugin name of a command key: the catalogue key without a leading "core:".
std::string_view plugin_name(std::string_view key) {
  // Strips the prefix only when a colon follows "core": "core:window" gives "window", "dialog"
  // stays "dialog", and the bare key "core" stays "core".
  if (key.starts_with("core:")) {
    key.remove_prefix(5);
  }
  return key;
}

// Collects the commands a permission or set allows, following set members across
// manifests ("core:path:default" names the default set of "core:path").
void collect(const PermissionCatalogue& cat, std::string_view key, std::string_view id,
             std::vector<std::pair<std::string, std::string>>& out) {
  // An unknown plugin key is ignored rather than reported, so a grant or set member that names a
  // missing manifest contributes nothing.
  auto m = cat.find(std::string(key));
  if (m == cat.end()) {
    return;
  }
  const PluginManifest& manifest = m->second;
  const PermissionSet* set = nullptr;
  // The default set lives outside permission_sets, so "default" is looked for there first. A
  // manifest without a default set falls back to a named set called "default".
  if (id == "default" && manifest.default_set) {
    set = &*manifest.default_set;
  } else if (auto s = manifest.permission_sets.find(std::string(id)); s != manifest.permission_sets.end()) {
    set = &s->second;
  }
  // A set found under the id wins over a permission with the same identifier, and its members are
  // expanded recursively in their stored order.
  if (set) {
    for (const auto& member : set->permissions) {
      // Splitting at the last colon keeps multi-part keys whole: "core:path:default" gives key
      // "core:path" and id "default". A bare member such as "allow-resolve" stays within the
      // current manifest.
      auto colon = member.rfind(':');
      if (colon == std::string::npos) {
        collect(cat, key, member, out);
      } else {
        collect(cat, std::string_view(member).substr(0, colon), std::string_view(member).substr(colon + 1), out);
      }
    }
    return;
  }
  // Only commands_allow is read here, and deny lists and scopes are ignored. The same command can
  // be appended more than once when several grants reach it.
  if (auto p = manifest.permissions.find(std::string(id)); p != manifest.permissions.end()) {
    for (const auto& command : p->second.commands_allow) {
      out.emplace_back(std::string(plugin_name(key)), command);
    }
  }
}

}  // namespace

std::expected<Permissions, std::string> build_permissions() {
  Permissions p;
  p.catalogue = build_catalogue();
  std::vector<std::pair<std::string, std::string>> commands;
  // For ("core","default") the walk goes through core's default set, its member
  // "core:window:default", the window default set, and that set's member "allow-title". That entry
  // allows "title", which gives the pair ("window","title").
  for (auto [key, id] : grant_list) {
    collect(p.catalogue, key, id, commands);
  }
  for (const auto& [plugin, command] : commands) {
    // "main" contains no '[', so compile cannot fail on it. Each command still gets its own
    // compiled copy, because the grant takes the moved glob.
    auto glob = Glob::compile("main");
    if (!glob) {
      return std::unexpected(glob.error());
    }
    // local is true and no remote pattern is set, so grant_matches accepts only calls from the
    // embedded page. webviews is empty, so only a window whose label matches "main" passes.
    CommandGrant grant{
        .local = true, .remote_url_pattern = {}, .windows = {*std::move(glob)}, .webviews = {}, .scope = {}};
    // The key is "plugin:", the plugin name, '|' and the command, so ("window","set_title")
    // becomes "plugin:window|set_title".
    std::string key = "plugin:";
    key += plugin;
    key += '|';
    key += command;
    // Assignment replaces the vector, so a command collected twice still ends up with a single
    // grant.
    p.resolved.allowed[key] = {std::move(grant)};
  }
  // denied is never filled, so check refuses a plugin command only when the command is absent from
  // allowed or its grant does not match the caller.
  p.resolved.check_own_commands = false;
  return p;
}

}  // namespace korvo::context
