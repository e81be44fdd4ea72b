// The sign-in deep link and the routing of links that arrive while the program runs, on
// the headless application: the main webview only remembers where it was sent.
#include "main/deep_link.hpp"
#include "dispatch/headless_app.hpp"
#include "shell/plugins.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <fstream>

namespace korvo::main {
namespace {

using korvo::testing::HeadlessApp;
using korvo::testing::StderrCapture;

class DeepLink : public ::testing::Test {
protected:
  // Path of the sync record under the temporary home; the tests treat its existence as proof that
  // the sign-in stamp was written.
  std::filesystem::path record() const {
    return home.data() / "com.velmora.korvo" / "managed" / "sync" / "auth-sync.json";
  }
  // Handles `url` and waits for its navigation, if any; what went to standard error.
  std::string handle(std::string_view url) {
    // The capture spans both the handling and the wait, so lines printed later by the queued
    // navigation are also returned.
    StderrCapture err;
    handle_deep_link(*h.app, url);
    settle();
    return err.text();
  }
  // Waits until every link's navigation is done, its sign-in stamp first.
  void settle() {
    // Pumps the app's loop until the last queued link turn reports it has fired, with a 30-second
    // deadline. Links are handled in turn, so waiting on the last one covers every earlier one
    // too.
    h.app->pump_until([this] { return h.app->state<DeepLinkTurns>().last.fired(); },
                      std::chrono::steady_clock::now() + std::chrono::seconds(30));
  }
  // Takes and empties the main webview's recorded navigations, so each case sees only its own.
  std::vector<std::string> sent() { return std::exchange(h.main->navigations, {}); }

  korvo::testing::TempHome home;
  HeadlessApp h;
};

// Case by case: the scheme matches in any case; a space ("%20") comes back as '+'; code always
// precedes state whatever the input order; of duplicates the last code wins and other parameters
// are dropped; user info, port and fragment are ignored; "%26", "%E2%82%AC" and '+' stay as given;
// an empty code is accepted; an invalid byte "%FF" becomes the replacement character, encoded
// "%EF%BF%BD".
TEST_F(DeepLink, SignInCallbackLoadsTheExchangePage) {
  struct Case {
    std::string_view link;
    std::string_view exchange;
  };
  for (auto c : std::initializer_list<Case>{
           {"korvo://auth/callback?code=c1&state=s1", "code=c1&state=s1"},
           {"KORVO://auth/callback?state=s1&code=c%201", "code=c+1&state=s1"},
           {"korvo://auth/callback?code=a&code=b&state=s&other=x", "code=b&state=s"},
           {"korvo://u:p@auth:9/callback?code=a%26b&state=%E2%82%AC+x#frag", "code=a%26b&state=%E2%82%AC+x"},
           {"korvo://auth/callback?code=&state=%FF", "code=&state=%EF%BF%BD"},
       }) {
    // Removing the record first makes each case prove its own stamp.
    std::filesystem::remove(record());
    EXPECT_EQ(handle(c.link), "") << c.link;
    EXPECT_EQ(sent(), std::vector<std::string>{"https://api.korvo.example/api/auth/desktop-exchange/?" +
                                               std::string(c.exchange)})
        << c.link;
    EXPECT_TRUE(std::filesystem::exists(record())) << c.link;
  }
}

// An error parameter wins over any code and state. Only error and error_description are carried to
// the sign-in page, and no stamp is written.
TEST_F(DeepLink, ErrorRouteOpensTheSignInPage) {
  struct Case {
    std::string_view link;
    std::string_view target;
  };
  for (auto c : std::initializer_list<Case>{
           {"korvo://auth/callback?error=access_denied&code=c1&state=s1",
            "shell://localhost/sign-in?error=access_denied"},
           {"korvo://auth/callback?error=x&error_description=two+words",
            "shell://localhost/sign-in?error=x&error_description=two+words"},
           {"korvo://auth/callback?error=", "shell://localhost/sign-in?error="},
       }) {
    EXPECT_EQ(handle(c.link), "") << c.link;
    EXPECT_EQ(sent(), std::vector<std::string>{std::string(c.target)}) << c.link;
  }
  EXPECT_FALSE(std::filesystem::exists(record()));
}

// The host must be exactly "auth" (unlike the scheme) with no trailing slash, and other schemes
// are refused. The logged URL keeps only scheme, host and path, so query, fragment and user info
// never reach standard error.
TEST_F(DeepLink, OtherLinksAreDroppedWithALineThatKeepsSecretsOut) {
  struct Case {
    std::string_view link;
    std::string_view line;
  };
  for (auto c : std::initializer_list<Case>{
           {"korvo://AUTH/callback?code=secret&state=s",
            "deep-link: ignoring unrecognized URL: korvo://AUTH/callback\n"},
           {"korvo://auth/callback/?code=secret&state=s",
            "deep-link: ignoring unrecognized URL: korvo://auth/callback/\n"},
           {"https://u:pw@auth/callback?code=secret", "deep-link: ignoring unrecognized URL: https://auth/callback\n"},
           {"not a url?code=secret#state", "deep-link: invalid URL: not a url\n"},
           {"korvo://auth/callback?code=secret", "deep-link: missing code or state param\n"},
           {"korvo://auth/callback", "deep-link: missing code or state param\n"},
       }) {
    EXPECT_EQ(handle(c.link), c.line) << c.link;
    EXPECT_TRUE(sent().empty()) << c.link;
  }
  EXPECT_FALSE(std::filesystem::exists(record()));
}

// Built without the helper fixture, so the app has no main window. The stamp is never attempted:
// not even the sync folder is created.
TEST(DeepLinkAlone, WithoutMainWindowNothingHappens) {
  korvo::testing::TempHome home;
  std::unique_ptr<shell::headless::HeadlessApp> app;
  {
    // Swallows whatever preparing and starting the app prints, so only the link's line is checked.
    StderrCapture quiet;
    auto prepared = prepare(korvo::testing::default_settings(), std::make_unique<korvo::testing::NoFiles>());
    ASSERT_TRUE(prepared);
    app = std::make_unique<shell::headless::HeadlessApp>(std::move(prepared->builder), std::move(prepared->context),
                                                         shell::headless::Options{});
  }
  StderrCapture err;
  handle_deep_link(*app, "korvo://auth/callback?code=c&state=s");
  EXPECT_EQ(err.text(), "deep-link: main window not found\n");
  EXPECT_FALSE(std::filesystem::exists(home.data() / "com.velmora.korvo" / "managed" / "sync"));
}

// A regular file where the sync folder belongs makes the stamp fail. The failure is logged, and
// the exchange page still loads once.
TEST_F(DeepLink, AFailedStampStillLoadsTheExchange) {
  auto sync = record().parent_path();
  std::filesystem::create_directories(sync.parent_path());
  std::ofstream(sync) << "a file in the folder's place";
  auto line = handle("korvo://auth/callback?code=c&state=s");
  EXPECT_EQ(line,
            "deep-link: marking the fresh sign-in failed: reading the sync record: Not a directory (os error 20)\n");
  EXPECT_EQ(sent().size(), 1u);
}

// Another process of the user in the middle of a write of the record holds its lock file:
// the main thread goes on, and the exchange page loads once the stamp is made.
TEST_F(DeepLink, TheWindowNeverWaitsForAnotherProcessThatHoldsTheRecord) {
  std::filesystem::create_directories(record().parent_path());
  const auto lock_file = record().native() + ".lock";
  korvo::testing::write_text(lock_file, "");
  // An exclusive flock on the record's lock file, taken through a second descriptor, acts as the
  // other process's write.
  base::Fd other(::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);

  StderrCapture err;
  handle_deep_link(*h.app, "korvo://auth/callback?code=c&state=s");
  // One pass of queued work: the navigation must not have happened yet, and the main thread has
  // not blocked.
  h.run_queued();
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(std::filesystem::exists(record()));

  // Releasing the lock lets the waiting stamp finish. The navigation follows, and nothing goes to
  // standard error because waiting is not a failure.
  other.reset();
  settle();
  EXPECT_EQ(sent(), std::vector<std::string>{"https://api.korvo.example/api/auth/desktop-exchange/?code=c&state=s"});
  EXPECT_NE(korvo::testing::read_text(record()).find("\"fresh_sign_in_at\""), std::string::npos);
  EXPECT_EQ(err.text(), "");
}

// The payload must be exactly a JSON array of strings, with whitespace allowed. A non-string
// element, an invalid URL, trailing text or an object drops the whole payload; otherwise links are
// sent in array order.
TEST_F(DeepLink, EventPayloadsAreHandedOnWholeOrNotAtAll) {
  struct Case {
    std::string_view payload;
    std::vector<std::string> sent;
  };
  const std::string exchange = "https://api.korvo.example/api/auth/desktop-exchange/?code=";
  for (const auto& c : std::initializer_list<Case>{
           {R"( [ "korvo://auth/callback?code=1&state=s" , "korvo://auth/callback?code=2&state=s" ] )",
            {exchange + "1&state=s", exchange + "2&state=s"}},
           // The sign-in page waits for the stamp of the link before it.
           {R"(["korvo://auth/callback?code=1&state=s", "korvo://auth/callback?error=x"])",
            {exchange + "1&state=s", "shell://localhost/sign-in?error=x"}},
           {"[]", {}},
           {R"(["korvo://auth/callback?code=1&state=s", "not a url"])", {}},
           {R"(["korvo://auth/callback?code=1&state=s", 3])", {}},
           {R"(["korvo://auth/callback?code=1&state=s"] x)", {}},
           {R"({"url":"korvo://auth/callback?code=1&state=s"})", {}},
       }) {
    StderrCapture quiet;
    on_deep_link_event(*h.app, c.payload);
    settle();
    EXPECT_EQ(sent(), c.sent) << c.payload;
  }
}

// A later launch: the deep-link facility emits its one link, then the window comes up.
TEST_F(DeepLink, SecondLaunchForwardsOneLinkOfTheScheme) {
  {
    StderrCapture quiet;
    // Registers the deep-link handling on the app; its startup output is discarded.
    setup_deep_links(*h.app);
  }
  auto* links = shell::plugins::deep_links(*h.app);
  ASSERT_NE(links, nullptr);
  const std::string exchange = "https://api.korvo.example/api/auth/desktop-exchange/?code=c&state=s";
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> sent;
  };
  // Only argv holding exactly one extra argument that is a link of the scheme is forwarded. No
  // argument, an extra one, another scheme or a file path forward nothing. The argv size labels
  // each failing case.
  for (const auto& c : std::initializer_list<Case>{
           {{"/bin/korvo", "korvo://auth/callback?code=c&state=s"}, {exchange}},
           {{"/bin/korvo"}, {}},
           {{"/bin/korvo", "korvo://auth/callback?code=c&state=s", "more"}, {}},
           {{"/bin/korvo", "https://auth/callback?code=c&state=s"}, {}},
           {{"/bin/korvo", "/home/u/file.txt"}, {}},
       }) {
    links->take_launch(*h.app, c.argv);
    h.run_queued();
    settle();
    EXPECT_EQ(sent(), c.sent) << c.argv.size();
  }
  // The current links still hold the one accepted link: later launches that were refused did not
  // replace it.
  auto current = links->get_current();
  ASSERT_TRUE(current && *current);
  EXPECT_EQ(**current, std::vector<std::string>{"korvo://auth/callback?code=c&state=s"});
}

}  // namespace
}  // namespace korvo::main
