/*
 * Tests `serve_page` over a context built from the embedded page folder. Any path that names no
 * file falls back to the start page, which carries a content security policy. That policy holds
 * one hash per script of the folder and a fresh nonce, which is also written into the HTML. Other
 * files are found by their percent-decoded path and carry no policy. A further check compares the
 * asset table against the files on disk, and a death test shows that a failing random source makes
 * the page an error.
 */
#include "shell/page_server.hpp"
#include "context/page_assets.hpp"
#include "shell/scripts.hpp"
#include "support/failing_getrandom.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

namespace korvo::shell {
namespace {

context::AppContext page_context() {
  context::ContextInputs in;
  in.service_host = "api.korvo.example";
  auto ctx = context::build_context(std::make_unique<context::PageAssets>(korvo_embedded_page), in);
  // Reports a failed build; every test builds its own context.
  EXPECT_TRUE(ctx);
  return std::move(*ctx);
}

// The page folder that this build embeds; counts come from it, not from constants.
std::filesystem::path page_folder() { return std::filesystem::path(std::getenv("KORVO_SOURCE_DIR")) / "page"; }

TEST(PageServer, PathsThatNameNoFileServeTheStartPage) {
  auto ctx = page_context();
  // The cases cover a case-changed name, an asset-like name that does not exist, a doubled slash
  // and a trailing query mark, and each one falls back.
  for (auto path : {"/", "", "/index.html", "/sign-in", "/sign-in/", "/index", "/INDEX.HTML", "/assets/x-AAAAAAAA.js",
                    "//index.html", "/no/such/route?"}) {
    auto r = serve_page(ctx, path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->path, "/index.html") << path;
    EXPECT_EQ(r->content_type, "text/html") << path;
    EXPECT_TRUE(r->csp) << path;
  }
}

TEST(PageServer, FilesAreFoundByTheirDecodedPath) {
  auto ctx = page_context();
  // `%6F` decodes to `o`, so the lookup finds `/icon.svg`.
  auto svg = serve_page(ctx, "/ic%6Fn.svg");
  ASSERT_TRUE(svg);
  EXPECT_EQ(svg->path, "/icon.svg");
  EXPECT_EQ(svg->content_type, "image/svg+xml");
  EXPECT_FALSE(svg->csp);

  auto js = serve_page(ctx, "/assets/app-standin1.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->content_type, "text/javascript");
  EXPECT_FALSE(js->csp) << "a script carries no policy of its own";
  auto on_disk = std::filesystem::file_size(page_folder() / "assets" / "app-standin1.js");
  // The served body has the same size as the source file, so the asset is served whole.
  EXPECT_EQ(js->body.size(), on_disk);
}

TEST(PageServer, HtmlCarriesScriptHashesAndAFreshNoncePerPlaceholder) {
  auto ctx = page_context();
  auto first = serve_page(ctx, "/");
  // Two serves of one page are compared to show that the nonce changes each time.
  auto second = serve_page(ctx, "/");
  ASSERT_TRUE(first && second);

  std::size_t scripts = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(page_folder())) {
    scripts += e.path().extension() == ".js";
  }
  // Forty-three base64 characters plus `=` make 44, the base64 length of a 32-byte SHA-256 digest.
  const std::regex hash("'sha256-[A-Za-z0-9+/]{43}='");
  const std::regex nonce("'nonce-([A-Za-z0-9+/=]+)'");
  auto count = [](const std::string& s, const std::regex& re) {
    return static_cast<std::size_t>(
        std::distance(std::sregex_iterator(s.begin(), s.end(), re), std::sregex_iterator()));
  };
  // One hash for each `.js` file found anywhere in the folder.
  EXPECT_EQ(count(*first->csp, hash), scripts);
  EXPECT_EQ(count(*first->csp, nonce), 1u);
  EXPECT_NE(first->csp->find("script-src 'self' 'wasm-unsafe-eval' "), std::string::npos);
  EXPECT_NE(first->csp->find("style-src 'self' 'unsafe-inline'"), std::string::npos);

  std::smatch a, b;
  ASSERT_TRUE(std::regex_search(*first->csp, a, nonce));
  ASSERT_TRUE(std::regex_search(*second->csp, b, nonce));
  // A nonce reused across serves could be guessed, so the two must differ.
  EXPECT_NE(a[1].str(), b[1].str());
  // The nonce is written into the page in place of its placeholder.
  std::string html(first->body.begin(), first->body.end());
  EXPECT_NE(html.find("nonce=\"" + a[1].str() + "\""), std::string::npos);
  // No placeholder may remain anywhere in the served page.
  EXPECT_EQ(html.find(context::SCRIPT_NONCE_PLACEHOLDER), std::string::npos);
}

TEST(PageServer, EveryFileOfTheFolderIsInTheTable) {
  auto ctx = page_context();
  std::size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(page_folder())) {
    if (!e.is_regular_file()) {
      continue;
    }
    ++files;
    // A table key is `/` followed by the path relative to the folder, with forward slashes.
    auto key = "/" + std::filesystem::relative(e.path(), page_folder()).generic_string();
    EXPECT_TRUE(ctx.assets->get(key)) << key;
  }
  std::size_t entries = 0;
  ctx.assets->for_each([&](std::string_view, std::span<const std::uint8_t>) { ++entries; });
  // Equal counts, together with each file being found, leave no extra entries in the table.
  EXPECT_EQ(entries, files);
}

TEST(PageServer, APageWhoseNoncesCannotBeMadeIsAnError) {
  auto ctx = page_context();
  // The threadsafe style runs the child in a fresh process, so the filter installed there never
  // reaches this test process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Served without a nonce, the page's own scripts would not run; served with a guessable
  // one, the policy would not hold. Neither happens, and nothing waits without end.
  EXPECT_EXIT(
      {
        if (!korvo::testing::fail_getrandom(EPERM)) {
          // Exit code 2 marks a filter that could not be installed, which differs from the 0 the
          // test expects.
          std::_Exit(2);
        }
        auto page = serve_page(ctx, "/");
        auto icon = serve_page(ctx, "/icon.svg");  // no nonce needed
        std::_Exit(!page && page.error() == "the system's random source failed: Operation not permitted (os error 1)" &&
                           icon
                       ? 0
                       : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvo::shell
