/*
 * Checks the permission table built at start-up: the catalogue of plugin manifests, the
 * identifiers and counts in each, what the grants resolve to, and the glob matcher used for window
 * patterns. `table()` builds the table once and every test only reads it. Counts and positions are
 * exact expectations, so adding or removing a permission in any manifest changes them here.
 */
#include "context/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace korvo::context {
namespace {

const Permissions& table() {
  // Built on first use and kept for the whole run; the result of build_permissions is
  // dereferenced, so the tests rely on it succeeding.
  static const Permissions p = *build_permissions();
  return p;
}

// Returns the identifiers in the manifest's key order, and checks that each entry's own identifier
// equals its key.
std::vector<std::string> ids(const PluginManifest& m) {
  std::vector<std::string> out;
  for (const auto& [id, entry] : m.permissions) {
    EXPECT_EQ(id, entry.identifier);
    out.push_back(id);
  }
  return out;
}

// The bare "core" manifest holds no permissions of its own, only a default set naming the default
// sets of the nine core plugins.
TEST(PermissionCatalogue, HoldsTheFourteenManifestsInKeyOrder) {
  std::vector<std::string> keys;
  for (const auto& [key, m] : table().catalogue) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                                            "core:resources", "core:tray", "core:webview", "core:window", "deep-link",
                                            "dialog", "opener", "updater"}));
  const auto& core = table().catalogue.at("core");
  EXPECT_TRUE(core.permissions.empty());
  EXPECT_EQ(core.default_set->permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
}

TEST(PermissionCatalogue, EntriesFollowTheRuleAndByteOrder) {
  const auto& cat = table().catalogue;
  struct Count {
    std::string key;
    std::size_t entries, defaults;
  };
  // Each row gives a manifest's total entries and the size of its default set; every listed
  // manifest also has one set named "default", no other sets, no "default" entry and no
  // descriptions.
  for (const auto& c : std::vector<Count>{{"core:app", 30, 8},
                                          {"core:event", 8, 4},
                                          {"core:image", 10, 5},
                                          {"core:menu", 44, 22},
                                          {"core:path", 16, 8},
                                          {"core:resources", 2, 1},
                                          {"core:tray", 24, 12},
                                          {"core:webview", 36, 4},
                                          {"core:window", 156, 28},
                                          {"deep-link", 8, 1},
                                          {"dialog", 10, 3},
                                          {"opener", 7, 3},
                                          {"updater", 8, 4}}) {
    const auto& m = cat.at(c.key);
    EXPECT_EQ(m.permissions.size(), c.entries) << c.key;
    ASSERT_TRUE(m.default_set) << c.key;
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
    EXPECT_EQ(m.default_set->permissions.size(), c.defaults) << c.key;
    EXPECT_TRUE(m.permission_sets.empty());
    EXPECT_FALSE(m.permissions.contains("default"));
    for (const auto& [id, e] : m.permissions) {
      // Identifiers use hyphens where command names use underscores, as "allow-set-title" grants
      // `set_title` below.
      EXPECT_EQ(id.find('_'), std::string::npos) << id;
      EXPECT_FALSE(e.description);
    }
  }
  auto app = ids(cat.at("core:app"));
  EXPECT_EQ(app.front(), "allow-app-hide");
  // Keys are in byte order, so all 15 allow entries (indices 0 to 14) come before the 15 deny
  // entries, 30 in all, and "allow-tessel-version" precedes "allow-version".
  EXPECT_EQ(app[13], "allow-tessel-version");
  EXPECT_EQ(app[14], "allow-version");
  EXPECT_EQ(app[15], "deny-app-hide");
  EXPECT_EQ(app.back(), "deny-version");
  auto path = ids(cat.at("core:path"));
  EXPECT_EQ(path.front(), "allow-basename");
  EXPECT_EQ(path.back(), "deny-resolve-directory");
  auto window = ids(cat.at("core:window"));
  EXPECT_EQ(window.front(), "allow-activity-name");
  EXPECT_EQ(window.back(), "deny-unminimize");
  // Compares first positions found by std::find in the list.
  auto before = [&](const std::vector<std::string>& list, std::string_view a, std::string_view b) {
    return std::find(list.begin(), list.end(), a) < std::find(list.begin(), list.end(), b);
  };
  // "maximizable" precedes "maximized" because 'b' sorts before 'e', and a prefix such as
  // "allow-set-size" sorts before its longer form.
  EXPECT_TRUE(before(window, "allow-is-maximizable", "allow-is-maximized"));
  EXPECT_TRUE(before(window, "allow-set-size", "allow-set-size-constraints"));
  auto menu = ids(cat.at("core:menu"));
  EXPECT_TRUE(before(menu, "allow-set-as-help-menu-for-nsapp", "allow-set-as-window-menu"));
  // "window-menu" precedes "windows-menu" because '-' sorts before 's' in byte order.
  EXPECT_TRUE(before(menu, "allow-set-as-window-menu", "allow-set-as-windows-menu-for-nsapp"));
  EXPECT_EQ(cat.at("core:tray").default_set->permissions.back(), "allow-set-show-menu-on-left-click");
  EXPECT_EQ(cat.at("core:window").permissions.at("allow-set-title").commands_allow,
            std::vector<std::string>{"set_title"});
  EXPECT_EQ(cat.at("core:tray").permissions.at("allow-set-show-menu-on-left-click").commands_allow,
            std::vector<std::string>{"set_show_menu_on_left_click"});
}

TEST(PermissionCatalogue, ThePluginManifestsAndTheirDepartures) {
  const auto& cat = table().catalogue;
  EXPECT_EQ(ids(cat.at("dialog")),
            (std::vector<std::string>{"allow-ask", "allow-confirm", "allow-message", "allow-open", "allow-save",
                                      "deny-ask", "deny-confirm", "deny-message", "deny-open", "deny-save"}));
  EXPECT_EQ(ids(cat.at("opener")), (std::vector<std::string>{"allow-default-urls", "allow-open-path", "allow-open-url",
                                                             "allow-reveal-item-in-dir", "deny-open-path",
                                                             "deny-open-url", "deny-reveal-item-in-dir"}));
  // The three dialog allow permissions all grant the single `message` command, and "deny-ask"
  // denies that same command.
  for (auto id : {"allow-ask", "allow-confirm", "allow-message"}) {
    EXPECT_EQ(cat.at("dialog").permissions.at(id).commands_allow, std::vector<std::string>{"message"});
  }
  EXPECT_EQ(cat.at("dialog").permissions.at("deny-ask").commands_deny, std::vector<std::string>{"message"});
  // This permission grants no command, only a URL scope of four patterns.
  const auto& urls = cat.at("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.commands_allow.empty());
  ASSERT_TRUE(urls.scope_allow);
  std::vector<std::string> patterns;
  for (const auto& v : *urls.scope_allow) {
    patterns.push_back(v.at("url"));
  }
  EXPECT_EQ(patterns, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  auto updater = ids(cat.at("updater"));
  EXPECT_EQ(updater[1], "allow-download");
  EXPECT_EQ(updater[2], "allow-download-and-install");
  EXPECT_EQ(cat.at("deep-link").default_set->permissions, std::vector<std::string>{"allow-get-current"});
}

TEST(ResolvedPermissions, NinetySevenCommandsForTheMainWindowOnly) {
  const auto& r = table().resolved;
  // Each of the 97 keys has one local grant for the window pattern "main"; the per-plugin counts
  // below add up to the same 97.
  EXPECT_EQ(r.allowed.size(), 97u);
  EXPECT_TRUE(r.denied.empty());
  EXPECT_TRUE(r.command_scopes.empty());
  EXPECT_TRUE(r.global_scopes.empty());
  EXPECT_FALSE(r.check_own_commands);
  std::map<std::string, int> per_plugin;
  for (const auto& [key, grants] : r.allowed) {
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_TRUE(grants[0].local);
    EXPECT_EQ(grants[0].windows.size(), 1u);
    EXPECT_EQ(grants[0].windows[0].pattern(), "main");
    // Skips the seven characters of "plugin:" and stops at '|', so "plugin:window|set_title"
    // counts under "window".
    auto plugin = key.substr(7, key.find('|') - 7);
    ++per_plugin[plugin];
  }
  EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"app", 8},
                                                    {"dialog", 2},
                                                    {"event", 4},
                                                    {"image", 5},
                                                    {"menu", 22},
                                                    {"path", 8},
                                                    {"resources", 1},
                                                    {"tray", 12},
                                                    {"updater", 2},
                                                    {"webview", 4},
                                                    {"window", 29}}));
  const CallerOrigin local{true, ""};
  // A grant is found only for the exact command name, the "main" labels and a local caller;
  // another label, a remote origin or a different case each find none.
  EXPECT_EQ(table().check("plugin:window|set_title", "main", "main", local).size(), 1u);
  EXPECT_TRUE(table().check("plugin:window|set_title", "other", "other", local).empty());
  EXPECT_TRUE(table().check("plugin:window|set_title", "main", "main", {false, "https://x.example/"}).empty());
  EXPECT_TRUE(table().check("plugin:window|Set_title", "main", "main", local).empty());
  // These commands are not among the granted ones, so the local main window still finds no grant.
  for (auto absent : {"plugin:app|set_app_theme", "plugin:webview|create_webview_window", "plugin:updater|install",
                      "plugin:window|maximize"}) {
    EXPECT_TRUE(table().check(absent, "main", "main", local).empty()) << absent;
  }
}

TEST(Glob, MatchesShellStyleWildcards) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // Cases cover exact and case-sensitive matches, `*` matching nothing, `?`, bracket sets with
  // negation, and backtracking across two stars.
  for (auto c : std::initializer_list<Case>{{"main", "main", true},
                                            {"main", "Main", false},
                                            {"main", "main2", false},
                                            {"ma*", "main", true},
                                            {"*", "", true},
                                            {"m?in", "main", true},
                                            {"[mn]ain", "nain", true},
                                            {"[!m]ain", "main", false},
                                            {"a*b*c", "axxbyyc", true},
                                            {"a*b*c", "axxbyy", false}}) {
    EXPECT_EQ(Glob::compile(c.pattern)->matches(c.text), c.match) << c.pattern << " " << c.text;
  }
  // An unclosed bracket makes compile fail instead of yielding a matcher.
  EXPECT_FALSE(Glob::compile("[main"));
}

}  // namespace
}  // namespace korvo::context
