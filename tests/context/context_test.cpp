/*
 * Builds the application context from fixed inputs with `NoFiles` and checks what comes out. It
 * checks how version texts parse and order, the built-in identity, the content-security policy and
 * plugin settings, and the default window icon. It also checks that a version that does not parse
 * stops the build and how a policy map is written out. Page assets whose stored bytes do not
 * decompress are treated as missing, even though their entry is found.
 */
#include "context/context.hpp"
#include "context/page_assets.hpp"

#include "support/no_files.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace korvo::context {
namespace {

// Fills in only version, service host and updater key; `EXPECT_TRUE` records a failed build, but
// the dereference that follows still needs a value.
AppContext built(std::string_view version = "0.3.5") {
  ContextInputs in;
  in.version_text = version;
  in.service_host = "api.korvo.example";
  in.updater_pubkey = "key";
  auto ctx = build_context(std::make_unique<testing::NoFiles>(), in);
  EXPECT_TRUE(ctx.has_value());
  return std::move(*ctx);
}

TEST(Version, ParsesAndOrdersAsSemanticVersions) {
  auto v = Version::parse("0.3.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->to_string(), "0.3.5");
  EXPECT_TRUE(v->pre.empty());
  for (auto higher : {"0.3.6", "0.4.0", "1.0.0"}) {
    EXPECT_LT(*v, *Version::parse(higher)) << higher;
  }
  EXPECT_GT(*v, *Version::parse("0.3.4"));
  // A pre-release sorts below its release: 0.3.5-rc.1 < 0.3.5.
  EXPECT_LT(*Version::parse("0.3.5-rc.1"), *v);
  // Numeric pre-release identifiers compare as numbers, not text, so alpha.2 < alpha.10.
  EXPECT_LT(*Version::parse("1.0.0-alpha.2"), *Version::parse("1.0.0-alpha.10"));
  // Pre-release and build metadata both come back unchanged from `to_string`.
  EXPECT_EQ(Version::parse("1.2.3-beta.1+build.5")->to_string(), "1.2.3-beta.1+build.5");
  // Each fails for its own reason: empty text, a missing patch number, a non-numeric part, a
  // leading zero, an empty pre-release, empty build metadata, an empty middle part.
  for (auto bad : {"", "0.3", "0.3.x", "01.2.3", "1.2.3-", "1.2.3+", "1..3"}) {
    EXPECT_FALSE(Version::parse(bad)) << bad;
  }
}

TEST(BuiltInConfiguration, IdentityPolicyAndPluginSettings) {
  auto ctx = built();
  EXPECT_EQ(ctx.config.product_name, "Korvo");
  EXPECT_EQ(ctx.config.identifier, "com.velmora.korvo");
  EXPECT_EQ(ctx.package_info.description, "Korvo desktop app (Tessel 2)");
  EXPECT_EQ(ctx.package_info.package_name, "korvo-desktop");
  EXPECT_TRUE(ctx.config.windows.empty());
  EXPECT_FALSE(ctx.config.has_tray_settings);

  // The policy is held as a map of directive to text or list. Exactly 12 directives are built in.
  const auto& csp = std::get<CspMap>(ctx.config.security.csp);
  EXPECT_EQ(csp.size(), 12u);
  EXPECT_EQ(std::get<std::string>(csp.at("object-src")), "'none'");
  EXPECT_EQ(std::get<std::string>(csp.at("frame-ancestors")), "'self'");
  EXPECT_EQ(std::get<std::string>(csp.at("script-src")), "'self' 'wasm-unsafe-eval'");
  EXPECT_EQ(std::get<std::string>(csp.at("style-src")), "'self' 'unsafe-inline'");
  EXPECT_EQ(std::get<std::string>(csp.at("connect-src")),
            "'self' ipc: http://ipc.localhost data: blob: https://cdn.korvo.example https://images.korvo.example");
  // `may_extend` is true for script-src and false for style-src.
  EXPECT_FALSE(ctx.config.security.may_extend("style-src"));
  EXPECT_TRUE(ctx.config.security.may_extend("script-src"));

  const auto& plugins = ctx.config.plugins;
  EXPECT_EQ(plugins.size(), 2u);
  EXPECT_EQ(plugins.at("deep-link").dump(), R"({"desktop":{"schemes":["korvo"]}})");
  // The service host goes into the updater endpoint, while the `{{…}}` placeholders are left for
  // the updater to fill.
  EXPECT_EQ(plugins.at("updater")["endpoints"].dump(),
            R"(["https://api.korvo.example/api/desktop/updates/{{target}}-{{arch}}/{{current_version}}/"])");
  for (auto absent : {"single-instance", "dialog", "opener"}) {
    EXPECT_FALSE(plugins.contains(absent));
  }
}

TEST(BuiltInConfiguration, DefaultWindowIconIsRawPixels) {
  auto ctx = built();
  ASSERT_TRUE(ctx.default_window_icon);
  EXPECT_EQ(ctx.default_window_icon->width, 32u);
  EXPECT_EQ(ctx.default_window_icon->height, 32u);
  // 4096 = 32 × 32 pixels × 4 bytes, one byte each for red, green, blue and alpha.
  EXPECT_EQ(ctx.default_window_icon->rgba.size(), 4096u);
  EXPECT_FALSE(ctx.app_icon);
  EXPECT_FALSE(ctx.tray_icon);
}

TEST(BuiltInConfiguration, AVersionThatDoesNotParseFailsTheBuild) {
  ContextInputs in;
  in.version_text = "0.3";
  auto ctx = build_context(std::make_unique<testing::NoFiles>(), in);
  ASSERT_FALSE(ctx);
  // The error text quotes the version that failed, so the message shows which input was wrong.
  EXPECT_NE(ctx.error().find("0.3"), std::string::npos);
}

TEST(CspSerialisation, DirectivesJoinedBySemicolons) {
  CspMap one{{"script-src", std::vector<std::string>{"'self'", "'nonce-a'"}}};
  // A list value is joined with single spaces after the directive name.
  EXPECT_EQ(serialize_csp(one), "script-src 'self' 'nonce-a'");
  CspMap two{{"a", "x y"}, {"b", "z"}};
  auto text = serialize_csp(two);
  // Directives are separated by "; ", but the map's order is not fixed, so either order is
  // accepted.
  EXPECT_TRUE(text == "a x y; b z" || text == "b z; a x y") << text;
}

TEST(PageAssets, StoredBytesThatDoNotDecompressCountAsMissing) {
  static const std::uint8_t garbage[] = {0xff, 0x00, 0x13, 0x37};
  static const EmbeddedFile files[] = {{"/x.txt", "text/plain", garbage}};
  // A single displacement entry with a single file, so the name lookup has one place to land.
  static const std::pair<std::uint32_t, std::uint32_t> displacements[] = {{0, 0}};
  EmbeddedPage page{{0, displacements, files}, {}, {}};
  PageAssets assets(page);
  // `find` sees the entry, while `get` fails because decompression fails. An unknown name fails in
  // the same way.
  EXPECT_NE(assets.find("/x.txt"), nullptr);
  EXPECT_FALSE(assets.get("/x.txt"));
  EXPECT_FALSE(assets.get("/y.txt"));
}

}  // namespace
}  // namespace korvo::context
