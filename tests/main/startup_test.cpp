/*
 * Tests prepare(), which turns build settings into an app builder and a context, by starting a
 * headless app from its result. start() captures what preparation prints to standard error and
 * builds the app only on success, so a null app means preparation failed. The tests then read the
 * state objects the app holds: the app config, the HTTP settings and the zoom state. They also
 * check the CSP and the main window that the setup step opens.
 */
#include "main/startup.hpp"
#include "app_shell/app_shell.hpp"
#include "desktop_http/desktop_http.hpp"
#include "main/zoom.hpp"
#include "shell/headless.hpp"
#include "support/stderr_capture.hpp"

#include "support/no_files.hpp"
#include "support/settings.hpp"

#include <gtest/gtest.h>

namespace korvo::main {
namespace {

// Default settings with a fixed sign-in target and commit hash, so that the start-up banner and
// the derived URLs have known texts.
BuildSettings settings() {
  auto s = testing::default_settings();
  s.sign_in_target = "https://api.korvo.example";
  s.oss_sha = "0123456789abcdef0123456789abcdef01234567";
  return s;
}

struct StartedApp {
  std::unique_ptr<shell::headless::HeadlessApp> app;
  std::string stderr_text;
};

// The captured text is read before the capture goes out of scope at return; settings that fail
// leave out.app null.
StartedApp start(const BuildSettings& s) {
  testing::StderrCapture capture;
  auto prepared = prepare(s, std::make_unique<testing::NoFiles>());
  StartedApp out;
  if (prepared) {
    out.app = std::make_unique<shell::headless::HeadlessApp>(std::move(prepared->builder), std::move(prepared->context),
                                                             shell::headless::Options{});
  }
  out.stderr_text = capture.text();
  return out;
}

TEST(Startup, BuildsTheStateObjectsFromTheSettings) {
  auto s = start(settings());
  ASSERT_TRUE(s.app);
  EXPECT_EQ(s.stderr_text,
            "Korvo: mode=bundled server target https://api.korvo.example (oss-sha "
            "0123456789abcdef0123456789abcdef01234567)\n");
  const auto& config = s.app->state<app_shell::AppConfig>();
  // The parsed server URL gains a trailing slash.
  EXPECT_EQ(config.server_url.href(), "https://api.korvo.example/");
  EXPECT_EQ(config.bundle_url->href(), "shell://localhost");
  const auto& http = s.app->state<desktop_http::DesktopHttp>();
  // The refresh URL is the server URL with /api/auth/refresh/ appended.
  EXPECT_EQ(http.refresh_url->href(), "https://api.korvo.example/api/auth/refresh/");
  EXPECT_EQ(http.refresh_timeout, std::chrono::seconds(30));
  EXPECT_TRUE(http.client);
  auto& zoom = s.app->state<ZoomState>();
  EXPECT_EQ(zoom.factor, 1.0);
  // The default connect sources are the API origin's uploads.
  const auto& csp = std::get<context::CspMap>(s.app->context().config.security.csp);
  EXPECT_TRUE(std::get<std::string>(csp.at("connect-src"))
                  .ends_with(" https://api.korvo.example/uploads https://api.korvo.example/uploads/"));
}

TEST(Startup, SignInTargetIsTrimmedOrFallsBackToTheServer) {
  struct Case {
    std::string_view target;
    std::string_view expected;
  };
  // Blank or unparseable targets fall back to the server URL. Whitespace at either end, U+3000 and
  // U+00A0 included, is trimmed. Any scheme parses, and a bare host gains a slash.
  for (auto c : std::initializer_list<Case>{
           {"", "https://api.korvo.example/"},
           {" \t\u3000", "https://api.korvo.example/"},
           {"not a url", "https://api.korvo.example/"},
           {"  https://app.korvo.example/login \n", "https://app.korvo.example/login"},
           {"\u00a0ftp://elsewhere.example", "ftp://elsewhere.example/"},
       }) {
    auto s = settings();
    s.sign_in_target = c.target;
    auto started = start(s);
    ASSERT_TRUE(started.app);
    EXPECT_EQ(started.app->state<app_shell::AppConfig>().sign_in_url.href(), c.expected) << c.target;
  }
}

TEST(Startup, PageBaseWarningOnlyForAnotherOrigin) {
  struct Case {
    std::string_view page_base;
    bool warns;
  };
  // An explicit port 443 on https counts as the same origin as no port, and a base that does not
  // parse gives no warning; a different scheme, port or host does.
  for (auto c : std::initializer_list<Case>{{"https://api.korvo.example/v2/", false},
                                            {"https://api.korvo.example:443", false},
                                            {"not a url", false},
                                            {"http://api.korvo.example", true},
                                            {"https://api.korvo.example:8443", true},
                                            {"https://other.korvo.example", true}}) {
    auto s = settings();
    s.page_api_base = c.page_base;
    auto started = start(s);
    ASSERT_TRUE(started.app);
    EXPECT_EQ(started.stderr_text.find("WARNING") != std::string::npos, c.warns) << c.page_base;
  }
}

// Each debug text is the error message in quoted form, so quotes inside the message come out
// backslash-escaped.
TEST(Startup, FailuresAreDebugFormsOfTheirErrors) {
  auto s = settings();
  // With an ftp base, the derived refresh path fails the API-path check.
  s.api_base = "ftp://files.korvo.example";
  testing::StderrCapture capture;
  auto prepared = prepare(s, std::make_unique<testing::NoFiles>());
  // Reads and discards what prepare printed; only the result is checked.
  capture.text();
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().debug, "\"session refresh path is not an API path: /api/auth/refresh/\"");

  s = settings();
  s.api_base = "/relative";
  testing::StderrCapture capture2;
  prepared = prepare(s, std::make_unique<testing::NoFiles>());
  capture2.text();
  ASSERT_FALSE(prepared);
  // For a relative base only the quoting is checked, not the message.
  EXPECT_TRUE(prepared.error().debug.starts_with('"'));

  s = settings();
  s.csp_connect_src = "data:";
  testing::StderrCapture capture3;
  prepared = prepare(s, std::make_unique<testing::NoFiles>());
  capture3.text();
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().debug,
            R"x("KORVO_DESKTOP_CSP_CONNECT_SRC: \"data:\" has no host (API origin https://api.korvo.example)")x");
}

TEST(Startup, TheSetupStepOpensTheMainWindow) {
  auto s = start(settings());
  ASSERT_TRUE(s.app);
  // start() runs the setup step, and the main window exists only after it.
  s.app->start();
  auto main = s.app->window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(*main->url(), "shell://localhost/index.html");
  EXPECT_EQ(main->title(), "Korvo");
}

}  // namespace
}  // namespace korvo::main
