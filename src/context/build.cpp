// Assembles the built-in configuration from constants, in the order the window shell
// expects it.
#include "context/context.hpp"
#include "context/window_icon.hpp"

namespace korvo::context {
namespace {

CspMap content_security_policy() {
  CspMap csp;
  csp["base-uri"] = "'self'";
  // The IPC channel's origins, then the page's own data and blob URLs, then the public
  // script CDN and photo host the page fetches from.
  csp["connect-src"] =
      "'self' ipc: http://ipc.localhost data: blob: https://cdn.korvo.example https://images.korvo.example";
  csp["default-src"] = "'self'";
  csp["font-src"] = "'self' data:";
  // The page is never shown inside another origin's frame, where it would keep its whole
  // bridge under a foreign page's control.
  csp["frame-ancestors"] = "'self'";
  csp["frame-src"] = "https:";
  csp["img-src"] = "'self' data: blob: https: http:";
  csp["media-src"] = "'self' data: blob: https:";
  csp["object-src"] = "'none'";
  csp["script-src"] = "'self' 'wasm-unsafe-eval'";
  csp["style-src"] = "'self' 'unsafe-inline'";
  csp["worker-src"] = "'self' blob:";
  return csp;
}

PluginSettings plugin_settings(const ContextInputs& in) {
  PluginSettings plugins;
  nlohmann::json schemes = nlohmann::json::array({"korvo"});
  nlohmann::json desktop = {{"schemes", std::move(schemes)}};
  plugins["deep-link"] = nlohmann::json{{"desktop", std::move(desktop)}};

  std::string endpoint = in.updater_endpoint.empty()
                             ? "https://" + std::string(in.service_host) + std::string(UPDATE_MANIFEST_PATH)
                             : std::string(in.updater_endpoint);
  plugins["updater"] =
      nlohmann::json{{"endpoints", nlohmann::json::array({endpoint})}, {"pubkey", std::string(in.updater_pubkey)}};
  return plugins;
}

}  // namespace

std::expected<AppContext, std::string> build_context(std::unique_ptr<AssetProvider> assets, const ContextInputs& in) {
  Config config;
  config.product_name = "Korvo";
  config.version = in.version_text;
  config.identifier = "com.velmora.korvo";

  config.security.csp = content_security_policy();
  config.security.exempt_directives = {"style-src"};

  config.with_global_page_api = true;
  config.frontend_dist = "dist";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};

  config.bundle_type = in.bundle_type;
  config.plugins = plugin_settings(in);

  AppContext ctx;
  ctx.config = std::move(config);
  ctx.assets = std::move(assets);

  auto version = Version::parse(in.version_text);
  if (!version) {
    return std::unexpected("invalid package version `" + std::string(in.version_text) + "`: " + version.error());
  }
  auto permissions = build_permissions();
  if (!permissions) {
    return std::unexpected(permissions.error());
  }

  ctx.package_info = PackageInfo{
      .name = ctx.config.product_name,
      .version = *std::move(version),
      .authors = "",
      .description = "Korvo desktop app (" + std::string(SHELL_NAME) + " " + std::to_string(SHELL_MAJOR_VERSION) + ")",
      .package_name = "korvo-desktop",
  };
  ctx.default_window_icon = default_window_icon();
  ctx.permissions = *std::move(permissions);
  ctx.page_api_scripts = in.page_api_scripts;
  ctx.installer = Installer{std::string(in.installer_url), std::string(in.installer_sha256)};
  return ctx;
}

}  // namespace korvo::context
