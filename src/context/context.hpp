// The built-in configuration that the window shell is started with: identity and
// version, the security policy, the plugin settings, the permission table, the page-API
// scripts and the embedded page files. Everything in it is fixed when the program is
// built; it is assembled in memory once, at start, and only read afterwards.
#pragma once

#include "context/permissions.hpp"

#include <nlohmann/json.hpp>

#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace korvo::context {

// A semantic version: major.minor.patch with optional pre-release and build parts.
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // without the "-"; empty when there is none
  std::string build;  // without the "+"; empty when there is none

  static std::expected<Version, std::string> parse(std::string_view text);
  // major.minor.patch, then "-" and the pre-release part and "+" and the build metadata
  // when they are there.
  std::string to_string() const;
  // Precedence as semantic versioning orders it; build metadata plays no part.
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

// Content security policy. A directive's sources are one text (sources separated by
// blanks) or a list of texts; the policy is absent, one policy text, or a map from
// directive name to sources. The map is unordered: directive order carries no meaning.
using DirectiveSources = std::variant<std::string, std::vector<std::string>>;
using CspMap = std::unordered_map<std::string, DirectiveSources>;
using Csp = std::variant<std::monostate, std::string, CspMap>;

// The policy of a served page, written as the standard serialises it: each directive's
// name, a blank and its sources, directives separated by "; ".
std::string serialize_csp(const CspMap& policy);

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;  // 4 bytes a pixel, rows top to bottom
};

// A hash source that admits an inline or bundled script or style of a page.
struct CspHash {
  enum class Kind { script, style };
  Kind kind = Kind::script;
  std::string_view source;  // "'sha256-...'"
};

// The window shell reads the page's files through this interface.
class AssetProvider {
public:
  virtual ~AssetProvider() = default;
  // Called once when the application is built.
  virtual void setup() {}
  // The file's content, decompressed; none when no entry has the key (or its bytes do
  // not decompress).
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
  // Every entry with its stored bytes.
  virtual void for_each(
      const std::function<void(std::string_view path, std::span<const std::uint8_t> stored)>& fn) const = 0;
  // The hash sources for every page, then the page's own.
  virtual std::vector<CspHash> csp_hashes(std::string_view html_path) const = 0;
};

struct SecurityConfig {
  Csp csp;
  std::optional<Csp> dev_csp;
  // Directives the shell adds no nonce or hash to when it serves a page.
  std::vector<std::string> exempt_directives;
  bool freeze_prototype = false;
  bool asset_protocol = false;
  std::vector<std::string> asset_protocol_scope;
  // The page talks to the native side directly, without an isolation frame.
  bool isolation_pattern = false;
  std::vector<std::string> capabilities;
  std::optional<std::unordered_map<std::string, std::string>> headers;

  // True for every directive name but the exempt ones.
  bool may_extend(std::string_view directive) const;
};

// Plugin name to the plugin's settings; objects inside keep their members in key order.
using PluginSettings = std::unordered_map<std::string, nlohmann::json>;

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> main_binary_name;
  std::optional<std::string> schema;
  std::vector<std::string> windows;  // windows to open from configuration: none
  bool has_tray_settings = false;
  SecurityConfig security;
  bool with_global_page_api = true;
  bool macos_private_api = false;
  bool gtk_app_id = false;
  std::string frontend_dist;
  std::vector<std::string> watched_folders;
  bool remove_unused_commands = false;
  std::vector<std::string> bundle_icons;
  std::string bundle_type;  // the package kind this build ships as ("deb")
  PluginSettings plugins;
};

struct PackageInfo {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The program's version, the CMake project version of this build.
extern const std::string_view package_version;

// What the caller hands the context build; everything else is a constant of the build.
struct ContextInputs {
  std::string_view version_text = package_version;
  std::string_view service_host;      // host of the update manifest URL
  std::string_view updater_endpoint;  // a full template; empty: the service's own
  std::string_view updater_pubkey;
  std::string_view bundle_type;
  std::vector<std::string_view> page_api_scripts;  // core first, then the plugins'
  std::string_view installer_url;                  // the command-line tool's installer script
  std::string_view installer_sha256;               // its pinned digest, lower-case hexadecimal
};

// Where the command-line tool's installer script is downloaded from, and the digest it
// must have before it is run.
struct Installer {
  std::string url;
  std::string sha256;
};

struct AppContext {
  Config config;
  PackageInfo package_info;
  std::optional<Icon> app_icon;
  std::optional<Icon> default_window_icon;
  std::optional<Icon> tray_icon;
  Permissions permissions;
  std::unique_ptr<AssetProvider> assets;
  std::vector<std::string_view> page_api_scripts;
  Installer installer;
};

// The window shell's name and major version, where a fixed text names it.
inline constexpr std::string_view SHELL_NAME = "Tessel";
inline constexpr int SHELL_MAJOR_VERSION = 2;

// Builds the context from constants; fails only when the version text does not parse.
std::expected<AppContext, std::string> build_context(std::unique_ptr<AssetProvider> assets,
                                                     const ContextInputs& inputs);

// The update manifest path, placeholders left for the updater to fill.
inline constexpr std::string_view UPDATE_MANIFEST_PATH =
    "/api/desktop/updates/{{target}}-{{arch}}/{{current_version}}/";

}  // namespace korvo::context
