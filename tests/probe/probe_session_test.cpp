// The headless run behind korvo-probe's invoke and script forms: the lines it prints for
// events, channel messages and answers, the cookie file it writes back, and the Origin
// its caller sends.
#include "session/origin.hpp"
#include "session/session.hpp"

#include "shell/channel.hpp"

#include "support/environment.hpp"
#include "support/no_files.hpp"
#include "support/settings.hpp"

#include "korvo/ipc/value.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace korvo::probe {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

TEST(ProbeOrigin, AsAWebviewSendsIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:80/x", "http://127.0.0.1"},
      {"https://app.korvo.example:443/a?b#c", "https://app.korvo.example"},
      {"https://app.korvo.example:8443/", "https://app.korvo.example:8443"},
      {"http://user:pw@[::1]:3000/", "http://[::1]:3000"},
      {"shell://localhost/index.html", "shell://localhost"},
      {"shell://localhost:9/index.html", "shell://localhost:9"},
      {"file:///tmp/page.html", "null"},
      {"data:text/html,hi", "null"},
      {"about:blank", "null"},
  };
  for (const auto& [page, origin] : cases) {
    auto parsed = url::Url::parse(page);
    ASSERT_TRUE(parsed) << page;
    EXPECT_EQ(origin_of(*parsed), origin) << page;
  }
}

// Every line the session prints goes through out_'s callback into lines_. dir_ is a temporary
// folder for cookie files.
class ProbeSession : public ::testing::Test {
protected:
  // Opens a session with default settings and the NoFiles source, printing into out_. A failed
  // open reports its error and returns null, so callers assert on the result.
  std::unique_ptr<Session> open(SessionOptions options = {}) {
    auto s = Session::open(options, testing::default_settings(), std::make_unique<testing::NoFiles>(), out_);
    EXPECT_TRUE(s) << s.error();
    return s ? *std::move(s) : nullptr;
  }

  // A channel of the caller's page with the id the page chose.
  static shell::Channel channel(Session& s, std::string_view id) {
    // Builds the invoke a page would send for a "stream" command. Its body names the channel as
    // "__CHANNEL__:<id>", which from_arg resolves against this session's app and window.
    shell::Invoke invoke;
    invoke.command = "stream";
    invoke.body = *ipc::parse(R"({"channel":"__CHANNEL__:)" + std::string(id) + R"("})");
    invoke.app = &s.app();
    invoke.webview = s.window();
    auto c = shell::Channel::from_arg(invoke, "stream", "channel");
    EXPECT_TRUE(c) << c.error();
    return *std::move(c);
  }

  testing::TempFolder dir_;
  Lines lines_;
  Output out_{[this](std::string_view line) { lines_.emplace_back(line); }};
};

TEST_F(ProbeSession, ChannelMessagesEventsAndAnswersAsThePageSeesThem) {
  auto s = open();
  ASSERT_TRUE(s);
  s->print_answers();
  auto first = channel(*s, "7");
  // This id is beyond what a signed 32-bit int holds, and the expected line prints it unchanged.
  auto second = channel(*s, "4000000000");
  // Sends from a worker, as a streaming command makes them; the window shell numbers
  // them and the page runs them in that order.
  std::thread worker([&] {
    ASSERT_TRUE(first.send(R"({"type":"head","status":200})"));
    ASSERT_TRUE(second.send(R"("x")"));
    ASSERT_TRUE(first.send(R"({"type":"data","text":"a b\u000a"})"));
    s->app().emit("chat://frame", R"({"n":1})");
    ASSERT_TRUE(first.send(R"({"type":"end"})"));
  });
  // Joining before start queues every channel message and the event ahead of the command, which is
  // why "answer 1" is the last line.
  worker.join();
  s->start("plugin:app|name", ipc::Value());
  // await_all takes an absolute deadline, here 30 seconds from now.
  ASSERT_TRUE(s->await_all(std::chrono::steady_clock::now() + 30s));
  // Lines read "channel <id> <message>", "event <name> <payload>" and "answer <n> ok|error
  // <text>", in the order the sends were made.
  EXPECT_EQ(lines_, (Lines{R"(channel 7 {"type":"head","status":200})", R"(channel 4000000000 "x")",
                           R"(channel 7 {"type":"data","text":"a b\u000a"})", R"(event chat://frame {"n":1})",
                           R"(channel 7 {"type":"end"})", R"(answer 1 ok "Korvo")"}));
  ASSERT_TRUE(s->finish());
  // Nothing follows the last line, even from work still running.
  s->app().emit("late", "null");
  ASSERT_TRUE(first.send("1"));
  s->wait(0ms);
  // Still six lines: after finish, neither the late event nor the channel send prints anything.
  EXPECT_EQ(lines_.size(), 6u);
}

// Calls are numbered from 1 in start order. first_unanswered gives the lowest pending number, or 0
// once all are answered.
TEST_F(ProbeSession, AnswersComeAsTheyComeAndBytesAsBase64) {
  auto s = open();
  ASSERT_TRUE(s);
  s->print_answers();
  EXPECT_EQ(s->start("plugin:app|nothing", ipc::Value()), 1u);
  EXPECT_EQ(s->start("plugin:app|version", std::vector<std::uint8_t>{1, 2}), 2u);
  EXPECT_EQ(s->first_unanswered(), 1u);
  ASSERT_TRUE(s->await_all(std::chrono::steady_clock::now() + 30s));
  EXPECT_EQ(s->first_unanswered(), 0u);
  // A command refused by the ACL comes back as an error answer rather than a failed start.
  EXPECT_EQ(lines_, (Lines{"answer 1 error Command plugin:app|nothing not allowed by ACL", R"(answer 2 ok "0.3.5")"}));

  // Bytes are written as {"bytes":<base64>}. Bytes 00 FF 61 are bits 000000 001111 111101 100001,
  // which are 0, 15, 61 and 33, giving "AP9h".
  shell::Reply bytes{.kind = shell::Reply::Kind::bytes, .json = {}, .bytes = {0, 0xFF, 'a'}, .error = {}};
  EXPECT_EQ(reply_line(bytes), R"(ok {"bytes":"AP9h"})");
  shell::Reply error{.kind = shell::Reply::Kind::error, .json = {}, .bytes = {}, .error = "two\nlines"};
  // The error text is JSON-escaped, so a newline stays inside one printed line.
  EXPECT_EQ(reply_line(error), R"(error two\nlines)");
}

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The file is loaded at open and written back by finish. A cookie without a path gets "/", the
// deleted cookie disappears, the new one is appended with "expires":null, and the invalid byte in
// its value is written as U+FFFD. The file ends with a newline.
TEST_F(ProbeSession, TheCookieStoreGoesBackToItsFile) {
  auto file = dir_.path() / "cookies.json";
  std::ofstream(file) << R"([{"name":"old","value":"1","domain":".korvo.example"},
                             {"name":"keep","value":"v","domain":"api.korvo.example","path":"/api","expires":1900000000,
                              "secure":true,"httpOnly":true,"sameSite":"Lax"}])";
  SessionOptions options;
  options.cookies_file = file.string();
  auto s = open(options);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->window()->cookies.size(), 2u);
  EXPECT_EQ(s->window()->cookies[0].path, "/");
  // Removes the first loaded cookie, "old". The result callbacks are ignored.
  s->window()->delete_cookie(s->window()->cookies[0], [](const shell::Result<>&) {});
  s->window()->set_cookie(
      shell::Cookie{"session", "s\xff", "api.korvo.example", "/", std::nullopt, true, false, "None"},
      [](const shell::Result<>&) {});
  ASSERT_TRUE(s->finish());
  EXPECT_EQ(read(file),
            R"([{"name":"keep","value":"v","domain":"api.korvo.example","path":"/api","expires":1900000000,)"
            R"("secure":true,"httpOnly":true,"sameSite":"Lax"},)"
            R"({"name":"session","value":"s)"
            "\xEF\xBF\xBD"
            R"(","domain":"api.korvo.example","path":"/","expires":null,)"
            R"("secure":true,"httpOnly":false,"sameSite":"None"}])"
            "\n");
  // The store is written through a ".tmp" sibling and renamed, so no temporary file may remain.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "cookies.json.tmp"));
}

// A missing file fails open with "cannot read <path>". JSON that is not an array fails with a
// message led by the path.
TEST_F(ProbeSession, CookieFilesThatCannotBeUsed) {
  SessionOptions options;
  options.cookies_file = (dir_.path() / "missing.json").string();
  EXPECT_EQ(Session::open(options, testing::default_settings(), std::make_unique<testing::NoFiles>(), out_).error(),
            "cannot read " + options.cookies_file);
  std::ofstream(dir_.path() / "object.json") << R"({"name":"a"})";
  options.cookies_file = (dir_.path() / "object.json").string();
  EXPECT_EQ(Session::open(options, testing::default_settings(), std::make_unique<testing::NoFiles>(), out_).error(),
            options.cookies_file + ": expected a JSON array of cookies");

  // A store that cannot be written back is the run's error, not a silent loss.
  std::ofstream(dir_.path() / "gone.json") << "[]";
  options.cookies_file = (dir_.path() / "gone.json").string();
  auto s = open(options);
  ASSERT_TRUE(s);
  std::filesystem::remove(dir_.path() / "gone.json");
  // Replacing the file with a folder after open makes the rename at finish fail.
  std::filesystem::create_directory(dir_.path() / "gone.json");
  auto finished = s->finish();
  ASSERT_FALSE(finished);
  EXPECT_TRUE(finished.error().starts_with("cannot write the cookies back: renaming into ")) << finished.error();
}

// read_session_option reads the option at args[i] and moves i past its value, then the loop's ++i
// steps to the next token. The 13 tokens therefore give seven results: --label other, the stray
// "x" (not_an_option), --wait-ms 250, two --wait-event options, --cookies and --page-url.
TEST(ProbeOptions, ReadTheSharedOptions) {
  std::vector<std::string_view> args{"--label",    "other",        "x", "--wait-ms", "250",    "--wait-event",
                                     "a",          "--wait-event", "b", "--cookies", "c.json", "--page-url",
                                     "http://h:1/"};
  SessionOptions o;
  std::vector<OptionRead> reads;
  for (std::size_t i = 0; i < args.size(); ++i) {
    reads.push_back(read_session_option(args, i, o));
  }
  using enum OptionRead;
  EXPECT_EQ(reads, (std::vector<OptionRead>{read, not_an_option, read, read, read, read, read}));
  EXPECT_EQ(o.label, "other");
  EXPECT_EQ(o.wait_after, 250ms);
  // Repeated --wait-event values collect into a set.
  EXPECT_EQ(o.wait_events, (std::set<std::string, std::less<>>{"a", "b"}));
  EXPECT_EQ(o.cookies_file, "c.json");
  EXPECT_EQ(o.page_url, "http://h:1/");
  for (std::vector<std::string_view> bad :
       {std::vector<std::string_view>{"--wait-ms", "-1"}, {"--wait-ms", "1s"}, {"--wait-ms", ""}, {"--label"}}) {
    std::size_t i = 0;
    EXPECT_EQ(read_session_option(bad, i, o), OptionRead::malformed) << bad[0];
  }
}

}  // namespace
}  // namespace korvo::probe
