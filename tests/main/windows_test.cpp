// The main window's policies and handlers on the headless shell: the navigation bounce,
// the new-window opener, close-to-tray, the tray and the View menu.
#include "main/windows.hpp"
#include "app_shell/app_shell.hpp"
#include "desktop_http/desktop_http.hpp"
#include "dispatch/headless_app.hpp"
#include "main/deep_link.hpp"
#include "main/window_and_tray.hpp"
#include "main/zoom.hpp"
#include "shell/accelerator.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace korvo::main {
namespace {

using testing::HeadlessApp;
using testing::StderrCapture;

url::Url parse(std::string_view text) {
  auto u = url::Url::parse(text);
  EXPECT_TRUE(u) << text;
  return u ? *u : *url::Url::parse("about:blank");
}

// Runs the main-thread work that a handler left behind (the bounce task's navigation).
void settle(HeadlessApp& h, const std::function<bool()>& done) {
  h.app->pump_until(done, std::chrono::steady_clock::now() + std::chrono::seconds(10));
}

TEST(RedactedUrl, DropsCredentialsQueryAndFragment) {
  struct Case {
    std::string_view text;
    std::string_view redacted;
  };
  for (auto c : std::initializer_list<Case>{
           {"https://user:hunter2@api.korvo.example/sign-in?token=SECRET#code=1", "https://api.korvo.example/sign-in"},
           {"https://api.korvo.example:8443/a/b?", "https://api.korvo.example:8443/a/b"},
           {"shell://localhost", "shell://localhost"},
           {"shell://localhost/x?q#f", "shell://localhost/x"},
           {"mailto:x@y?subject=secret", "mailto:x@y"},
           {"korvo://auth/callback?code=abc", "korvo://auth/callback"},
           {"web+x:/.//p?q", "web+x:/.//p"},
           {"http://[::1]:8080/?q", "http://[::1]:8080/"},
           // Texts that do not parse are cut at their first "?" or "#".
           {"not a url?token=1", "not a url"},
           {"nope#frag?x", "nope"},
       }) {
    EXPECT_EQ(app_shell::redacted_url(c.text), c.redacted) << c.text;
  }
}

TEST(Navigation, BundleAddressesOfServerPages) {
  HeadlessApp h;
  const auto& config = h.app->state<app_shell::AppConfig>();
  struct Case {
    std::string_view url;
    std::string_view bundle;  // empty: none
  };
  for (auto c : std::initializer_list<Case>{
           {"https://api.korvo.example/sign-in?next=%2Fx&a=b#frag", "shell://localhost/sign-in?next=%2Fx&a=b"},
           {"https://API.korvo.example:443/p", "shell://localhost/p"},
           {"https://api.korvo.example/p?", "shell://localhost/p?"},
           {"https://api.korvo.example/", "shell://localhost/"},
           {"https://api.korvo.example/api", "shell://localhost/api"},
           {"https://api.korvo.example/apix/", "shell://localhost/apix/"},
           {"https://api.korvo.example/API/x", "shell://localhost/API/x"},
           {"https://api.korvo.example//elsewhere.example/x", "shell://elsewhere.example/x"},
           {"https://api.korvo.example/api/", ""},
           {"https://api.korvo.example/api/v1/me", ""},
           {"http://api.korvo.example/p", ""},
           {"https://api.korvo.example:8443/p", ""},
           {"https://docs.korvo.example/p", ""},
           {"shell://localhost/index.html", ""},
       }) {
    auto bundle = bundle_url_for(parse(c.url), config);
    EXPECT_EQ(bundle ? bundle->href() : "", c.bundle) << c.url;
  }
}

TEST(Navigation, AServerPageIsRefusedAndTheMainWebviewBounced) {
  HeadlessApp h;
  StderrCapture capture;
  EXPECT_FALSE(on_navigation(*h.app, parse("https://user:hunter2@api.korvo.example/sign-in?token=SECRET#f")));
  settle(h, [&] { return !h.main->navigations.empty(); });
  EXPECT_EQ(h.main->navigations, std::vector<std::string>{"shell://localhost/sign-in?token=SECRET"});
  EXPECT_EQ(capture.text(),
            "nav: blocked server host navigation to https://api.korvo.example/sign-in, bouncing to "
            "bundle\n");

  StderrCapture quiet;
  EXPECT_TRUE(on_navigation(*h.app, parse("https://api.korvo.example/api/x")));
  EXPECT_TRUE(on_navigation(*h.app, parse("https://docs.korvo.example/guide")));
  EXPECT_TRUE(on_navigation(*h.app, parse("shell://localhost/settings")));
  h.app->state<app_shell::AppConfig>().bundle_url.reset();
  EXPECT_TRUE(on_navigation(*h.app, parse("https://api.korvo.example/sign-in")));
  EXPECT_EQ(quiet.text(), "");
}

TEST(Navigation, ABounceThatFailsSaysSo) {
  HeadlessApp h;
  h.main->failing = "the webview is gone";
  StderrCapture capture;
  EXPECT_FALSE(on_navigation(*h.app, parse("https://api.korvo.example/x")));
  // Done once the bounce has written its line too.
  settle(h, [] {
    struct stat st{};
    return ::fstat(2, &st) == 0 && st.st_size > 90;
  });
  EXPECT_EQ(capture.text(),
            "nav: blocked server host navigation to https://api.korvo.example/x, bouncing to bundle\n"
            "nav: bounce failed: the webview is gone\n");
}

TEST(PageLoad, LoadStartsOfTheMainWebviewCancelTheApiRequests) {
  HeadlessApp h;
  auto& http = h.app->state<desktop_http::DesktopHttp>();
  desktop_http::CancelHandle first, second;
  http.in_flight.emplace("1", first);
  http.in_flight.emplace("2", second);
  auto other = h.app->add_window("other", "shell://localhost/index.html");
  on_page_load(*h.app, *other, shell::PageLoad{"shell://localhost/index.html", shell::PageLoadKind::started});
  on_page_load(*h.app, *h.main, shell::PageLoad{"shell://localhost/index.html", shell::PageLoadKind::finished});
  EXPECT_FALSE(first.fired());
  on_page_load(*h.app, *h.main, shell::PageLoad{"shell://localhost/index.html", shell::PageLoadKind::started});
  EXPECT_TRUE(first.fired());
  EXPECT_TRUE(second.fired());
  EXPECT_TRUE(http.in_flight.empty());
}

TEST(PageLoad, AServerPageThatLoadedGoesBackToTheBundleInTheSameWebview) {
  HeadlessApp h;
  auto other = h.app->add_window("other", "shell://localhost/index.html");
  StderrCapture capture;
  on_page_load(*h.app, *other,
               shell::PageLoad{"https://api.korvo.example/welcome?code=XYZ#top", shell::PageLoadKind::finished});
  on_page_load(*h.app, *other, shell::PageLoad{"https://api.korvo.example/api/me", shell::PageLoadKind::finished});
  on_page_load(*h.app, *other, shell::PageLoad{"https://docs.korvo.example/", shell::PageLoadKind::finished});
  EXPECT_EQ(other->navigations, std::vector<std::string>{"shell://localhost/welcome?code=XYZ"});
  EXPECT_TRUE(h.main->navigations.empty());
  other->failing = "gone";
  on_page_load(*h.app, *other, shell::PageLoad{"https://api.korvo.example/", shell::PageLoadKind::finished});
  EXPECT_EQ(capture.text(),
            "nav: server host page loaded (https://api.korvo.example/welcome), bouncing to bundle\n"
            "nav: server host page loaded (https://api.korvo.example/), bouncing to bundle\n"
            "nav: bounce failed: gone\n");
}

struct NewWindowCase {
  std::string_view requested;
  std::string_view opened;  // empty: refused
};

void expect_new_windows(HeadlessApp& h, std::initializer_list<NewWindowCase> cases) {
  for (auto c : cases) {
    h.app->opened.clear();
    StderrCapture capture;
    on_new_window(*h.app, c.requested);
    auto err = capture.text();
    if (c.opened.empty()) {
      EXPECT_TRUE(h.app->opened.empty()) << c.requested;
      EXPECT_EQ(err, "new-window: refused " + app_shell::redacted_url(c.requested) + "\n") << c.requested;
    } else {
      EXPECT_EQ(h.app->opened, std::vector<std::string>{std::string(c.opened)}) << c.requested;
      EXPECT_EQ(err, "") << c.requested;
    }
  }
}

TEST(NewWindow, WebAddressesGoToTheBrowserAndTheBundleToTheWebApp) {
  HeadlessApp h;
  expect_new_windows(h, {
                            {"https://other.example/a?b=1#frag", "https://other.example/a?b=1#frag"},
                            {"http://other.example/", "http://other.example/"},
                            {"shell://localhost/docs/x?q=%20#f", "https://api.korvo.example/docs/x?q=%20#f"},
                            {"shell://localhost", "https://api.korvo.example/"},
                            {"mailto:x@y?subject=secret", ""},
                            {"tel:+123", ""},
                            {"file:///etc/passwd", ""},
                            {"about:blank", ""},
                            {"javascript:alert(1)", ""},
                            {"shell://elsewhere/x", ""},
                        });
  // The main window stays where it is.
  EXPECT_TRUE(h.main->navigations.empty());
}

TEST(NewWindow, AnAddressThatDoesNotParseIsRefusedAsWritten) {
  HeadlessApp h;
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://[::1", "new-window: refused http://[::1\n"},
      {"not an address?token=1#x", "new-window: refused not an address\n"},
      {"", "new-window: refused \n"},
  };
  for (auto [requested, line] : cases) {
    StderrCapture capture;
    on_new_window(*h.app, requested);
    EXPECT_EQ(capture.text(), line) << requested;
  }
  EXPECT_TRUE(h.app->opened.empty());
}

TEST(NewWindow, OnlyTheSignInTargetsOriginSurvivesARewriteWithAPath) {
  HeadlessApp h;
  h.app->state<app_shell::AppConfig>().sign_in_url = parse("https://app.korvo.example/login?next=1#top");
  expect_new_windows(h, {
                            {"shell://localhost/p?q#f", "https://app.korvo.example/p?q#f"},
                            {"shell://localhost", "https://app.korvo.example/login"},
                        });
  h.app->state<app_shell::AppConfig>().sign_in_url = parse("ftp://files.korvo.example/");
  expect_new_windows(h, {{"shell://localhost/p", ""}});
  h.app->state<app_shell::AppConfig>().sign_in_url = parse("https://app.korvo.example/");
  h.app->state<app_shell::AppConfig>().bundle_url.reset();
  expect_new_windows(h, {{"shell://localhost/p", ""}});
}

TEST(NewWindow, AFailingOpenerIsWrittenWithoutSecrets) {
  HeadlessApp h;
  h.app->open_fails = "no application is set to open https links";
  StderrCapture capture;
  on_new_window(*h.app, "https://u:pw@other.example/a?token=1#x");
  EXPECT_EQ(capture.text(),
            "new-window: opening https://other.example/a in the browser failed: no application is set "
            "to open https links\n");
}

TEST(CloseToTray, ClosingTheMainWindowHidesIt) {
  HeadlessApp h;
  auto other = h.app->add_window("other", "shell://localhost/index.html");
  shell::WindowEvent close{shell::WindowEventKind::close_requested, false};
  on_window_event(*h.app, *h.main, close);
  EXPECT_TRUE(close.prevent_close);
  EXPECT_FALSE(h.main->is_visible());

  shell::WindowEvent other_close{shell::WindowEventKind::close_requested, false};
  on_window_event(*h.app, *other, other_close);
  EXPECT_FALSE(other_close.prevent_close);
  EXPECT_TRUE(other->is_visible());

  ASSERT_TRUE(h.main->show());
  h.main->failing = "no display";
  StderrCapture capture;
  shell::WindowEvent again{shell::WindowEventKind::close_requested, false};
  on_window_event(*h.app, *h.main, again);
  EXPECT_TRUE(again.prevent_close);
  EXPECT_EQ(capture.text(), "window: hide-to-tray failed: no display\n");
}

TEST(Accelerators, ModifiersAndTheKey) {
  struct Case {
    std::string_view text;
    bool control, shift, alt, super;
    std::string_view key;  // empty: refused
  };
  for (auto c : std::initializer_list<Case>{
           {"CmdOrCtrl+=", true, false, false, false, "="},
           {"CmdOrCtrl+Shift+=", true, true, false, false, "="},
           {"cmdorctrl+-", true, false, false, false, "-"},
           {"Ctrl++", true, false, false, false, "+"},
           {"Alt+Super+F5", false, false, true, true, "F5"},
           {"0", false, false, false, false, "0"},
           {"Hyper+x", false, false, false, false, ""},
           {"CmdOrCtrl+", false, false, false, false, ""},
       }) {
    auto a = shell::parse_accelerator(c.text);
    if (c.key.empty()) {
      EXPECT_FALSE(a) << c.text;
      continue;
    }
    ASSERT_TRUE(a) << c.text << ": " << a.error();
    EXPECT_EQ(std::tuple(a->control, a->shift, a->alt, a->super, a->key),
              std::tuple(c.control, c.shift, c.alt, c.super, std::string(c.key)))
        << c.text;
  }
  EXPECT_EQ(shell::parse_accelerator("Hyper+x").error(), R"(invalid accelerator "Hyper+x": unknown modifier "Hyper")");
}

// The setup step's menus and tray on a started application.
class Started : public ::testing::Test {
protected:
  Started() {
    StderrCapture quiet;
    h.app->start();
    main = std::dynamic_pointer_cast<shell::headless::HeadlessWindow>(h.app->window("main"));
    // Start-up's own work goes on beside the tests and writes its lines when it ends; they
    // must land here, not in a test's own capture. The scheme registration runs on a thread
    // of its own and fails without a desktop session: its end is its future. The update
    // check runs on a worker and cannot build an updater from the settings' placeholder
    // key: that line is the last thing it does.
    finish_scheme_registration(*h.app);
    EXPECT_TRUE(quiet.wait_for_line("updater: construction failed: the update public key is not valid base64"));
  }
  double factor() { return h.app->state<ZoomState>().factor; }

  HeadlessApp h;
  std::shared_ptr<shell::headless::HeadlessWindow> main;
};

TEST_F(Started, TheViewMenuHoldsTheZoomItems) {
  const auto& menu = h.app->menu;
  ASSERT_EQ(menu.size(), 1u);
  EXPECT_EQ(menu[0].kind, shell::MenuItem::Kind::submenu);
  EXPECT_EQ(menu[0].text, "View");
  std::vector<std::tuple<std::string, std::string, std::string>> items;
  for (const auto& item : menu[0].items) {
    EXPECT_TRUE(item.enabled);
    items.emplace_back(item.id, item.text, item.accelerator.value_or(""));
  }
  EXPECT_EQ(items, (std::vector<std::tuple<std::string, std::string, std::string>>{
                       {"zoom_in", "Zoom In", "CmdOrCtrl+="},
                       {"zoom_out", "Zoom Out", "CmdOrCtrl+-"},
                       {"zoom_reset", "Actual Size", "CmdOrCtrl+0"},
                       {"zoom_in", "Zoom In", "CmdOrCtrl+Shift+="},
                   }));
}

TEST_F(Started, TheTrayShowsAndQuits) {
  ASSERT_TRUE(h.app->tray);
  const auto& tray = *h.app->tray;
  EXPECT_EQ(tray.id, "main");
  EXPECT_EQ(tray.tooltip, "Korvo");
  EXPECT_FALSE(tray.menu_on_left_click);
  ASSERT_TRUE(tray.icon);
  EXPECT_EQ(tray.icon->width, 32u);
  ASSERT_EQ(tray.menu.size(), 3u);
  EXPECT_EQ(tray.menu[0].id, "tray_show");
  EXPECT_EQ(tray.menu[0].text, "Show Korvo");
  EXPECT_EQ(tray.menu[1].kind, shell::MenuItem::Kind::separator);
  EXPECT_EQ(tray.menu[2].id, "tray_quit");
  EXPECT_EQ(tray.menu[2].text, "Quit Korvo");

  ASSERT_TRUE(main->hide());
  h.app->click_tray(shell::MouseButton::right);
  h.app->click_tray(shell::MouseButton::middle);
  EXPECT_FALSE(main->is_visible());
  h.app->click_tray(shell::MouseButton::left);
  EXPECT_TRUE(main->is_visible());
  EXPECT_TRUE(main->info().focused);

  ASSERT_TRUE(main->hide());
  EXPECT_TRUE(h.app->choose_menu("tray_show"));
  EXPECT_TRUE(main->is_visible());
  EXPECT_FALSE(h.app->exit_status());
  EXPECT_TRUE(h.app->choose_menu("tray_quit"));
  EXPECT_EQ(h.app->exit_status(), 0);
}

TEST_F(Started, MenuEventsReachBothHandlersAndEachActsOnItsOwnIds) {
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(h.app->choose_menu("zoom_in"));
  }
  EXPECT_EQ(factor(), 3.0);
  EXPECT_EQ(main->zoom(), 3.0);
  ASSERT_TRUE(h.app->choose_menu("zoom_out"));
  EXPECT_EQ(factor(), 2.9);
  ASSERT_TRUE(main->hide());
  // The tray's own items leave the zoom alone, and the View items the window.
  ASSERT_TRUE(h.app->choose_menu("tray_show"));
  EXPECT_EQ(factor(), 2.9);
  ASSERT_TRUE(main->hide());
  ASSERT_TRUE(h.app->choose_menu("zoom_reset"));
  EXPECT_EQ(factor(), 1.0);
  EXPECT_FALSE(main->is_visible());
  EXPECT_FALSE(h.app->exit_status());
  EXPECT_FALSE(h.app->choose_menu("no_such_item"));
}

TEST_F(Started, AWindowThatCannotBeShownSaysWhyAtEachStep) {
  main->failing = "the display is gone";
  StderrCapture capture;
  h.app->click_tray(shell::MouseButton::left);
  // A click is a press and a release: the window is asked twice.
  std::string steps =
      "window: show failed: the display is gone\n"
      "window: unminimize failed: the display is gone\n"
      "window: focus failed: the display is gone\n";
  EXPECT_EQ(capture.text(), steps + steps);
}

}  // namespace
}  // namespace korvo::main
